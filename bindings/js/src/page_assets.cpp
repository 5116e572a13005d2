// The chart libraries of the session report page, in the WebAssembly
// module: the page that loads the module hands over the vendored builds of
// Vega, Vega-Lite and vega-embed it has loaded itself (algjs_set_assets),
// and the report inlines them as the tool's report does.
#include <emscripten/emscripten.h>

#include <string>

#include "report_assets.h"

namespace {
std::string g_vega, g_vega_lite, g_vega_embed;
}

namespace algcli {
std::string_view vega_js() { return g_vega; }
std::string_view vega_lite_js() { return g_vega_lite; }
std::string_view vega_embed_js() { return g_vega_embed; }
}  // namespace algcli

extern "C" EMSCRIPTEN_KEEPALIVE void algjs_set_assets(const char *vega, const char *vega_lite, const char *vega_embed) {
    g_vega = vega;
    g_vega_lite = vega_lite;
    g_vega_embed = vega_embed;
}
