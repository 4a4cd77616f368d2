#include "src/spotify_now_playing.h"

#include <cmath>
#include <cstdlib>

#include "src/bridge_text.h"

namespace {

using nlohmann::json;

// A decimal number that is finite and not negative; 0 otherwise.
double seconds_of(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0) return 0;
  return v;
}

std::string field(const std::string& piece) { return bridge::first_chars(bridge::trim(piece), 200); }

bool is_playing(std::string state) {
  for (char& c : state)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return state == "playing";
}

}  // namespace

const char* const kSpotifyTrackScript =
    "\n"
    "tell application \"Spotify\"\n"
    "  if player state is stopped then return \"\"\n"
    "  set theTrack to current track\n"
    "  set sep to ASCII character 30\n"
    "  set artURL to \"\"\n"
    "  try\n"
    "    set artURL to artwork url of theTrack as text\n"
    "  end try\n"
    "  return (name of theTrack as text) & sep & (artist of theTrack as text) & sep & (album of theTrack as text) & "
    "sep & artURL & sep & (player state as text) & sep & (player position as text) & sep & (duration of theTrack as "
    "text)\n"
    "end tell\n";

shell::Result<json> parse_spotify_track(const std::string& out) {
  const std::string text = bridge::trim(out);
  if (text.empty()) return json(nullptr);
  std::vector<std::string> pieces;
  for (size_t from = 0;;) {
    const size_t at = text.find('\x1E', from);
    pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (pieces.size() != 7) return shell::fail("Spotify returned an unexpected track format.");
  std::string art = field(pieces[3]);
  if (!art.starts_with("https://")) art.clear();
  return json{{"album", field(pieces[2])},
              {"artist", field(pieces[1])},
              {"artwork_url", art},
              {"duration_s", seconds_of(bridge::trim(pieces[6])) / 1000},
              {"is_playing", is_playing(bridge::trim(pieces[4]))},
              {"position_s", seconds_of(bridge::trim(pieces[5]))},
              {"title", field(pieces[0])}};
}

shell::Result<json> read_spotify_track(const bridge::Env& env) {
  if (env.run("/usr/bin/pgrep", {"-x", "Spotify"}, 3).value("ok", false) != true) return json(nullptr);
  const bridge::Answer run = env.run("/usr/bin/osascript", {"-e", kSpotifyTrackScript}, kSpotifyReadLimit);
  if (!run.contains("returncode")) {
    // Not started, or stopped at the limit: the runner says which.
    std::string why = run.value("error", "failed");
    if (why.starts_with("couldn't start ")) why = why.substr(why.find(": ") + 2);
    return shell::fail("couldn't read Spotify: " + why);
  }
  if (run.value("ok", false) != true) {
    const std::string err = bridge::trim(run.value("stderr", ""));
    return shell::fail(err.empty() ? "Spotify did not return a track." : err);
  }
  return parse_spotify_track(run.value("stdout", ""));
}
