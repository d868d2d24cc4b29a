// Walking: a route on the collision map, walked in short segments with one walk command each,
// the doors on each segment opened first, and the character checked between segments.
#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "actions_confirm.hpp"
#include "vantorra_sdk/client/actions.hpp"
#include "vantorra_sdk/client/client.hpp"
#include "vantorra_sdk/json/ascii.hpp"
#include "vantorra_sdk/routing/routing.hpp"

namespace vantorra_sdk {

namespace {

// Route tiles per walk command. A 30-tile route becomes segments of 12, 12 and 6 tiles.
constexpr std::size_t segment_length = 12;
// Doors whose published distance exceeds this are not considered.
constexpr double door_reach = 12.0;
// At most this many doors are opened before each segment.
constexpr std::size_t door_candidates = 4;

// Only ASCII letters lower-case to the letters of these words, so folding ASCII alone answers
// as full lower-casing would.
bool names_door(std::string_view name) {
  const std::string lower = ascii::to_lower(name);
  return lower.find("door") != std::string::npos || lower.find("gate") != std::string::npos;
}

Error not_in_game() { return Error::Precondition("not in game"); }

}  // namespace

asio::awaitable<Result<types::Outcome>> Client::walk_to(std::int32_t x, std::int32_t z, std::uint32_t tolerance) {
  // Destination::create validates the target and tolerance before anything is sent.
  Result<types::Destination> destination = types::Destination::create(x, z, tolerance);
  if (!destination) co_return unexpected(std::move(destination.error()));

  // Cleared before the start is observed, so the route begins from the state left after any modal
  // or dialogue is gone.
  auto clearing = detail::clear_foreground(*this);
  Result<void> cleared = co_await std::move(clearing);
  if (!cleared) co_return unexpected(std::move(cleared.error()));

  Result<types::State> start = observe();
  if (!start) co_return unexpected(std::move(start.error()));
  if (!start->player) co_return unexpected(not_in_game());
  if (start->player->is_dead) co_return unexpected(Error::Precondition("player is dead"));
  // Plane and life id are fixed here; a death, a new life or a plane change before a later segment
  // ends the walk with an error.
  const std::int32_t plane = start->player->level;
  const std::int64_t life = start->player->life_id;

  Result<std::vector<routing::Tile>> found =
      map_->route(plane, start->player->world_x, start->player->world_z, x, z, static_cast<std::int32_t>(tolerance));
  if (!found) co_return unexpected(std::move(found.error()));
  const std::vector<routing::Tile> route = std::move(*found);
  // One deadline covers the whole route, and each segment's own wait is capped by what remains of
  // it.
  const Clock::time_point deadline = Clock::now() + timings_.route;

  for (std::size_t begin = 0; begin < route.size(); begin += segment_length) {
    const std::size_t end = std::min(route.size(), begin + segment_length);
    std::vector<routing::Tile> segment(route.begin() + static_cast<std::ptrdiff_t>(begin),
                                       route.begin() + static_cast<std::ptrdiff_t>(end));
    // Each segment's last tile is the target of its walk command.
    const routing::Tile target = segment.back();

    // Cancellation and the deadline are checked only between segments. The effect is Unknown
    // because earlier segments may already have moved the player.
    if (cancellation_.is_cancelled()) co_return unexpected(Error::Cancelled(Effect::Unknown));
    if (Clock::now() >= deadline) co_return unexpected(Error::Timeout("route", Effect::Unknown));

    Result<types::State> now = observe();
    if (!now) co_return unexpected(std::move(now.error()));
    if (!now->player) co_return unexpected(not_in_game());
    const types::Player& player = *now->player;
    if (player.is_dead || player.life_id != life || player.level != plane)
      co_return unexpected(Error::Precondition("player life or plane changed during route"));
    // A segment whose end tile already holds the player is skipped without opening doors or
    // sending.
    if (player.world_x == target.x && player.world_z == target.z) continue;

    // The segment's tiles are the path tested for doors before the walk command is sent.
    auto opening = open_route_doors(std::move(segment));
    Result<void> opened = co_await std::move(opening);
    if (!opened) co_return unexpected(std::move(opened.error()));

    auto sending = dispatch(protocol::Action::WalkTo{target.x, target.z, true});
    Result<void> sent = co_await std::move(sending);
    if (!sent) co_return unexpected(std::move(sent.error()));

    // Clamped at zero so an overrun deadline gives a zero wait, never a negative one. With 3 s
    // left and a segment_wait of 5 s, the wait is 3 s.
    const Clock::duration left = std::max(Clock::duration::zero(), deadline - Clock::now());
    auto waiting = wait(std::min(timings_.segment_wait, left), [plane, target](const types::State& s) {
      return s.player && s.player->level == plane && s.player->world_x == target.x && s.player->world_z == target.z;
    });
    Result<types::State> arrived = co_await std::move(waiting);
    if (!arrived) co_return unexpected(std::move(arrived.error()));
  }

  Result<types::State> last = observe();
  if (!last) co_return unexpected(std::move(last.error()));
  if (!last->player) co_return unexpected(not_in_game());
  const types::Player& player = *last->player;
  // Checked once more after the loop against the requested tile, within tolerance, not against the
  // route's last tile.
  if (player.level != plane || player.life_id != life || player.is_dead ||
      actions::distance(player.world_x, player.world_z, x, z) > static_cast<std::int64_t>(tolerance))
    co_return unexpected(Error::Precondition("arrival could not be confirmed"));
  co_return types::Outcome::confirmed("Arrived near " + std::to_string(x) + "," + std::to_string(z));
}

asio::awaitable<Result<void>> Client::open_route_doors(std::vector<routing::Tile> segment) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  if (!observed->player) co_return unexpected(not_in_game());
  const types::Player& player = *observed->player;

  // The path starts at the player's own tile, so a door between it and the segment's first tile is
  // tested too.
  std::vector<routing::Tile> path;
  path.reserve(segment.size() + 1);
  path.push_back({player.world_x, player.world_z});
  path.insert(path.end(), segment.begin(), segment.end());

  std::vector<types::Loc> doors;
  // Matching locs are moved out of this local observation, which is not read again.
  for (auto& loc : observed->nearby_locs) {
    // Candidates are taken in the observation's order, and once four match the rest are skipped.
    if (doors.size() == door_candidates) break;
    // A loc counts only if its name mentions door or gate, it lies within reach, and the map says
    // the path crosses it on the player's plane.
    if (names_door(loc.name) && loc.distance <= door_reach &&
        map_->crosses_door(player.level, loc.x, loc.z, std::span<const routing::Tile>(path)))
      doors.push_back(std::move(loc));
  }

  for (const types::Loc& door : doors) {
    const types::OptionEntry* open = actions::first_option(door.options_with_index, {"open"});
    // A door that offers no open option is left alone.
    if (open == nullptr) continue;
    auto sending = dispatch(protocol::Action::InteractLoc{door.x, door.z, door.id, open->op_index});
    Result<void> sent = co_await std::move(sending);
    if (!sent) co_return unexpected(std::move(sent.error()));

    // The wait ends once no loc with this id on this tile still offers open, so a door that
    // disappears or changes id also ends it.
    auto waiting = wait(timings_.door_wait, [id = door.id, x = door.x, z = door.z](const types::State& s) {
      return std::none_of(s.nearby_locs.begin(), s.nearby_locs.end(), [&](const types::Loc& l) {
        return l.id == id && l.x == x && l.z == z && actions::first_option(l.options_with_index, {"open"}) != nullptr;
      });
    });
    Result<types::State> opened = co_await std::move(waiting);
    if (!opened) co_return unexpected(std::move(opened.error()));
  }
  co_return Result<void>();
}

}  // namespace vantorra_sdk
