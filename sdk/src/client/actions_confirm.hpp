#pragma once
// Sending one action whose effect a later observation must show.
#include <functional>
#include <string_view>

#include "vantorra_sdk/client/client.hpp"

namespace vantorra_sdk::detail {

// Dispatches the action, then waits up to `limit` for an observation that passes the test; the
// confirmed outcome carries the message (a literal), without data. Errors of the dispatch and of
// the wait pass on unchanged.
asio::awaitable<Result<types::Outcome>> dispatch_and_confirm(Client& client, protocol::Action action,
                                                             Clock::duration limit,
                                                             std::function<bool(const types::State&)> test,
                                                             std::string_view message);

}  // namespace vantorra_sdk::detail
