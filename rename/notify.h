#pragma once

#include <span>
#include <string>
#include <string_view>

// Sets `shown` to `text` as a notification can show it whatever bytes it holds: valid UTF-8 with
// every control character and every byte that is not part of a UTF-8 sequence written as \xNN,
// so that one line of text stays one line; with `markup`, also "&", "<" and ">" written as the
// entities the notification service's body markup reads as those characters.
void NotificationText(std::string_view text, bool markup, std::string& shown);

// Sets `literal` to `text` (valid UTF-8) as a GVariant text-format string literal, which gdbus
// reads back as exactly `text`, never as another type or several values.
void GVariantStringLiteral(std::string_view text, std::string& literal);

namespace platform {

// Shows a desktop notification titled `summary` whose body is `lines`, one per line, each made
// safe for showing first. Returns false when no way to show it worked; nothing is printed here.
bool ShowNotification(std::string_view summary, std::span<const std::string> lines);

}  // namespace platform
