// The product's identity as other machines see it: the token and web address
// sent with every request to the tile server and the geocoding service.
// Change the address here, and only here, for a build under another maker.
#pragma once

#include "product/version.h"

namespace orbivane {

inline constexpr char PRODUCT_TOKEN[] = "Orbivane/" ORBIVANE_VERSION;
inline constexpr char PRODUCT_URL[] = "https://orbivane.example/";

// The maker's sibling scanner product, ending in a slash: opened by the logo,
// and with a language suffix by the advert ticker and the download button.
inline constexpr char SIBLING_URL[] = "https://orbivane.example/wavetrawl/";

}  // namespace orbivane
