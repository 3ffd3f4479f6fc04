#pragma once

// What FakeX11Peer tells its peer program through the environment: its role
// ("window", "owner", "silent", "keys"), the class of its window, and the
// targets it offers (one "<target>\t<file>" line each).
namespace corvantile::test::FakeX11PeerEnvironment {

inline constexpr const char* role = "CORVANTILE_X11_PEER_ROLE";
inline constexpr const char* windowClass = "CORVANTILE_X11_PEER_CLASS";
inline constexpr const char* targets = "CORVANTILE_X11_PEER_TARGETS";

}  // namespace corvantile::test::FakeX11PeerEnvironment
