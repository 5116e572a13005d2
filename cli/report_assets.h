// The chart libraries that `alg session --html` inlines into its reports:
// the vendored minified builds of Vega, Vega-Lite and vega-embed
// (third_party/vega), compiled into the binary so that a report is complete
// wherever alg runs from.
#ifndef ALG_CLI_REPORT_ASSETS_H
#define ALG_CLI_REPORT_ASSETS_H

#include <string_view>

namespace algcli {

std::string_view vega_js();
std::string_view vega_lite_js();
std::string_view vega_embed_js();

}  // namespace algcli

#endif
