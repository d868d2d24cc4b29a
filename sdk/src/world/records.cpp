// Reading and writing a whole world state, compiled here once for every user of the record tables.
#include "vantorra_sdk/world/records.hpp"

namespace vantorra_sdk::json {

template bool read_record<types::State>(const Value&, types::State&, Reader&);
template bool read_record_elements<types::State>(std::span<const Value>, types::State&, Reader&);
template nlohmann::json write_record<types::State>(const types::State&);

}  // namespace vantorra_sdk::json
