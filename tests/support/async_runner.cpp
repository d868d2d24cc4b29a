/*
 * Starts each spawned task detached on a fresh strand of the runner's io_context, so a result or
 * exception reaches the caller only through the promise that deliver fills.
 */
#include "async_runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vantorra_test {

void AsyncRunner::spawn(asio::awaitable<void> task) { asio::co_spawn(strand(), std::move(task), asio::detached); }

}  // namespace vantorra_test
