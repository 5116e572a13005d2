// Cosines and sines of the tool's own analyses as constants: the C
// library's cos/sin differ between platforms in the last bit, and with
// these tables the session figures and the notch are the same on every one.
// Generated and checked by scripts/gen_circle_tables.py.
#ifndef ALG_CLI_CIRCLE_TABLES_H
#define ALG_CLI_CIRCLE_TABLES_H

namespace algcli {

#include "circle_tables.inc"

}  // namespace algcli

#endif
