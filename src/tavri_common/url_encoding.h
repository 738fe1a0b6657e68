// tavri_common/url_encoding: bytes made safe for one part of a URL or a form body.
#pragma once

#include <string>
#include <string_view>

namespace tavri {

enum class UrlPart {
    // A query parameter's value (or any component): every byte but the unreserved ones
    // (letters, digits and "-._~") as %XX.
    queryValue,
    // One segment of a path: as a query value, and a segment of dots alone has its dots
    // encoded too, since ".." or "." would step up or stay in the path.
    pathSegment,
    // application/x-www-form-urlencoded: a blank as "+", every byte but letters, digits and
    // "*-._" as %XX.
    formValue,
    // A component as the web's encodeURIComponent writes it (a mailto: address or body): every
    // byte but letters, digits and "-_.!~*'()" as %XX.
    uriComponent,
};

// The text, taken as bytes (UTF-8 stays UTF-8, one %XX per byte), encoded for `part`.
std::string urlEncoded(std::string_view text, UrlPart part);

}  // namespace tavri
