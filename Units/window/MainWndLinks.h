#pragma once

// The addresses the link buttons open; fixed in the program, never taken from the settings.
inline constexpr char kWebsiteAddress[] = "https://www.vendaria.net/";
inline constexpr char kForumAddress[] = "https://discord.gg/vendaria";
inline constexpr char kFacebookAddress[] = "https://www.facebook.com/RunefallVendaria";
inline constexpr char kRegisterAddress[] = "https://www.vendaria.net/Register";
inline constexpr char kBoardAddress[] = "";
