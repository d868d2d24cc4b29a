// Asio's own implementation, compiled once here: the library and everything that links it use Asio
// in separate-compilation mode (BOOST_ASIO_SEPARATE_COMPILATION), so no other file compiles it.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
