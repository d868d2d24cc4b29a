// Drives the server binary with the official MCP client over stdio. Exits 0 only when every step
// succeeds: initialize, ping, list the tools, call one tool without and one with arguments (with a
// progress token), log in (the account names an HTTPS game server whose gateway has a game client
// once the browser opened the session page), walk, log out, and close with the server ending cleanly.
//   node client.mjs <path to vantorra-mcp>     (VANTORRA_ROOT comes from the environment)
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node client.mjs <binary>');
  process.exit(2);
}

const step = async (name, body) => {
  try {
    return await body();
  } catch (e) {
    console.error(`step "${name}" failed:`, e);
    process.exit(1);
  }
};

const transport = new StdioClientTransport({ command: binary, args: [], env: { ...process.env }, stderr: 'inherit' });
const client = new Client({ name: 'vantorra-interop', version: '1.0.0' });

await step('initialize', async () => {
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'vantorra-rust', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^One operation per account\./);
});
const child = transport._process;

await step('ping', async () => {
  assert.deepEqual(await client.ping(), {});
});

await step('tools/list', async () => {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 32);
  assert.equal(new Set(tools.map((t) => t.name)).size, 32);
  const walk = tools.find((t) => t.name === 'walk_to');
  assert.deepEqual(walk.inputSchema.required, ['x', 'z']);
  assert.equal(walk.inputSchema.additionalProperties, false);
});

await step('tools/call without arguments', async () => {
  // The client leaves "arguments" out and adds a progress token under "_meta".
  const result = await client.callTool({ name: 'create_account' }, undefined, { onprogress: () => {} });
  assert.equal(result.isError, true);
  assert.equal(result.content.length, 1);
  const value = JSON.parse(result.content[0].text);
  assert.equal(value.error, 'precondition');
  assert.match(value.message, /^precondition not met: The human owner must sign in at https:\/\//);
});

await step('tools/call with arguments', async () => {
  const result = await client.callTool({ name: 'walk_to', arguments: { x: 20000, z: 3218 } }, undefined, {
    onprogress: () => {},
  });
  assert.equal(result.isError, true);
  assert.deepEqual(JSON.parse(result.content[0].text), {
    error: 'invalid_input',
    instruction: 'Inspect current state before retrying an action with an unknown outcome.',
    message: 'invalid input: destination outside bounds',
  });
  const cancel = await client.callTool({ name: 'cancel', arguments: {} });
  assert.equal(cancel.isError, false);
  assert.equal(JSON.parse(cancel.content[0].text).cancelRequested, false);
});

const toolValue = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
};

await step('login', async () => {
  const result = await client.callTool({ name: 'login', arguments: {} });
  assert.equal(result.isError, false, result.content[0].text);
  const value = toolValue(result);
  assert.deepEqual([value.player.worldX, value.player.worldZ], [3222, 3218]);
  assert.ok('observationTotals' in value);
});

await step('walk_to', async () => {
  const result = await client.callTool({ name: 'walk_to', arguments: { x: 3225, z: 3218, tolerance: 0 } });
  assert.equal(result.isError, false, result.content[0].text);
  assert.deepEqual(toolValue(result), {
    data: null,
    message: 'Arrived near 3225,3218',
    outcome: 'confirmed',
    phase: 'completion',
    success: true,
  });
  const observed = toolValue(await client.callTool({ name: 'observe', arguments: {} }));
  assert.deepEqual([observed.player.worldX, observed.player.worldZ], [3225, 3218]);
});

await step('logout', async () => {
  const result = await client.callTool({ name: 'logout', arguments: {} });
  assert.equal(result.isError, false, result.content[0].text);
  assert.equal(toolValue(result).outcome, 'unconfirmed');
});

await step('close', async () => {
  const exited = new Promise((resolve) => {
    if (child.exitCode !== null) resolve(child.exitCode);
    else child.once('exit', (code) => resolve(code));
  });
  // End of input, and the server's own exit waited for: client.close() alone gives it two
  // seconds before it sends a signal.
  child.stdin.end();
  assert.equal(await exited, 0);
  await client.close();
});

console.log('interop: all steps passed');
