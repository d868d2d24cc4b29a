#pragma once
// Steps that several game actions share: clearing what stands in front of the game world, and
// sending one action whose effect a later observation must show.
#include <functional>
#include <string_view>

#include "vantorra_sdk/client/client.hpp"

namespace vantorra_sdk::detail {

// Closes an open modal, then continues a pending dialogue that needs no choice.
asio::awaitable<Result<void>> clear_foreground(Client& client);

// Dispatches the action, then waits up to `limit` for an observation that passes the test; the
// confirmed outcome carries the message (a literal), without data. Errors of the dispatch and of
// the wait pass on unchanged.
asio::awaitable<Result<types::Outcome>> dispatch_and_confirm(Client& client, protocol::Action action,
                                                             Clock::duration limit,
                                                             std::function<bool(const types::State&)> test,
                                                             std::string_view message);

}  // namespace vantorra_sdk::detail
