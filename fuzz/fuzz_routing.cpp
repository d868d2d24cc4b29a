// Reads arbitrary bytes as a collision document; a map that loads is also routed on.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vantorra_sdk/routing/routing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantorra_sdk::routing::Map;
  using vantorra_sdk::routing::Tile;
  auto map = Map::from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!map) {
    (void)map.error().message();
    return 0;
  }
  // Plane 1 holds only the input's zones, so the search stays as small as the input.
  auto path = map->route(1, 8, 8, 40, 12, 0);
  if (path) {
    for (const Tile& t : *path) (void)map->crosses_door(1, t.x, t.z, *path);
  }
  const std::vector<Tile> step{{9, 10}, {10, 10}};
  (void)map->crosses_door(1, 10, 10, step);
  (void)map->route(1, -2147483647 - 1, 0, 2147483647, 0, 1);
  return 0;
}
