// Embeds the vendored chart libraries with the assembler's .incbin, which
// copies each file byte for byte into the read-only data of the binary; the
// build passes the directory as ALG_VEGA_DIR and rebuilds this file when one
// of them changes.
#include "report_assets.h"

#ifndef ALG_VEGA_DIR
#error "ALG_VEGA_DIR must name the directory of the vendored Vega builds"
#endif

#define ALG_EMBED(name, file)                                         \
    asm(".pushsection .rodata\n"                                      \
        ".balign 16\n"                                                \
        ".global " #name "_begin\n" #name "_begin:\n"                 \
        ".incbin \"" ALG_VEGA_DIR "/" file "\"\n"                     \
        ".global " #name "_end\n" #name "_end:\n"                     \
        ".byte 0\n"                                                   \
        ".popsection\n")

ALG_EMBED(alg_vega_js, "vega.min.js");
ALG_EMBED(alg_vega_lite_js, "vega-lite.min.js");
ALG_EMBED(alg_vega_embed_js, "vega-embed.min.js");

extern "C" {
extern const char alg_vega_js_begin[], alg_vega_js_end[];
extern const char alg_vega_lite_js_begin[], alg_vega_lite_js_end[];
extern const char alg_vega_embed_js_begin[], alg_vega_embed_js_end[];
}

namespace algcli {

std::string_view vega_js() {
    return {alg_vega_js_begin, static_cast<size_t>(alg_vega_js_end - alg_vega_js_begin)};
}
std::string_view vega_lite_js() {
    return {alg_vega_lite_js_begin, static_cast<size_t>(alg_vega_lite_js_end - alg_vega_lite_js_begin)};
}
std::string_view vega_embed_js() {
    return {alg_vega_embed_js_begin, static_cast<size_t>(alg_vega_embed_js_end - alg_vega_embed_js_begin)};
}

}  // namespace algcli
