// The library's log10 against glibc's (x86-64, FMA code path) on a fixed
// table of arguments, bit for bit, NaNs included, and its monotonicity across
// the seams of the reduction.  A plain program (no test framework), so that
// it runs on every platform, emulated and WebAssembly included: the table is
// what makes 32-bit ARM, WebAssembly and processors without FMA give the
// same logarithms.  The full comparison with glibc (10^9 arguments) is
// log10_glibc_test.cpp.  Exit status 0 when every check holds.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/log10.h"

namespace {

struct Case {
    std::uint64_t x;
    std::uint64_t log10_x;
};

// Bit patterns of the argument and of glibc's result.
constexpr Case kCases[] = {
    // zeros, infinities, NaNs and negatives
    {0x0000000000000000u, 0xfff0000000000000u},  // 0x0p+0 -> -inf
    {0x8000000000000000u, 0xfff0000000000000u},  // -0x0p+0 -> -inf
    {0x7ff0000000000000u, 0x7ff0000000000000u},  // inf -> inf
    {0xfff0000000000000u, 0x7ff8000000000000u},  // -inf -> nan
    {0x7ff8000000000000u, 0x7ff8000000000000u},  // nan -> nan
    {0xfff8000000000000u, 0xfff8000000000000u},  // -nan -> -nan
    {0x7ff0000000000123u, 0x7ff8000000000123u},  // nan -> nan
    {0xfff4000000000001u, 0xfffc000000000001u},  // -nan -> -nan
    {0xbff0000000000000u, 0x7ff8000000000000u},  // -0x1p+0 -> nan
    {0x8010000000000000u, 0x7ff8000000000000u},  // -0x1p-1022 -> nan
    {0x8000000000000001u, 0x7ff8000000000000u},  // -0x0.0000000000001p-1022 -> nan
    {0xffefffffffffffffu, 0x7ff8000000000000u},  // -0x1.fffffffffffffp+1023 -> nan
    // subnormals and the ends of the range
    {0x0000000000000001u, 0xc07434e6420f4374u},  // 0x0.0000000000001p-1022 -> -0x1.434e6420f4374p+8
    {0x0000000000000002u, 0xc07430153d3b1b95u},  // 0x0.0000000000002p-1022 -> -0x1.430153d3b1b95p+8
    {0x000fffffffffffffu, 0xc0733a7146f72a42u},  // 0x0.fffffffffffffp-1022 -> -0x1.33a7146f72a42p+8
    {0x0008000000000000u, 0xc0733f424bcb5220u},  // 0x0.8p-1022 -> -0x1.33f424bcb522p+8
    {0x0000000123456789u, 0xc07399e00b0be4f7u},  // 0x0.0000123456789p-1022 -> -0x1.399e00b0be4f7p+8
    {0x0010000000000000u, 0xc0733a7146f72a42u},  // 0x1p-1022 -> -0x1.33a7146f72a42p+8
    {0x0010000000000001u, 0xc0733a7146f72a42u},  // 0x1.0000000000001p-1022 -> -0x1.33a7146f72a42p+8
    {0x7fefffffffffffffu, 0x40734413509f79ffu},  // 0x1.fffffffffffffp+1023 -> 0x1.34413509f79ffp+8
    // powers of 2 and of 10 and their neighbours
    {0x0000000000000001u, 0xc07434e6420f4374u},  // 0x0.0000000000001p-1022 -> -0x1.434e6420f4374p+8
    {0x0010000000000000u, 0xc0733a7146f72a42u},  // 0x1p-1022 -> -0x1.33a7146f72a42p+8
    {0x0170000000000000u, 0xc072d07adcbbbd23u},  // 0x1p-1000 -> -0x1.2d07adcbbbd23p+8
    {0x2d30000000000000u, 0xc05693c6a27ae2f7u},  // 0x1p-300 -> -0x1.693c6a27ae2f7p+6
    {0x3ca0000000000000u, 0xc02fe8bffd88220eu},  // 0x1p-53 -> -0x1.fe8bffd88220ep+3
    {0x3eb0000000000000u, 0xc018151824c7587fu},  // 0x1p-20 -> -0x1.8151824c7587fp+2
    {0x3fe0000000000000u, 0xbfd34413509f79ffu},  // 0x1p-1 -> -0x1.34413509f79ffp-2
    {0x4000000000000000u, 0x3fd34413509f79ffu},  // 0x1p+1 -> 0x1.34413509f79ffp-2
    {0x4010000000000000u, 0x3fe34413509f79ffu},  // 0x1p+2 -> 0x1.34413509f79ffp-1
    {0x4020000000000000u, 0x3fece61cf8ef36feu},  // 0x1p+3 -> 0x1.ce61cf8ef36fep-1
    {0x4090000000000000u, 0x4008151824c7587fu},  // 0x1p+10 -> 0x1.8151824c7587fp+1
    {0x4330000000000000u, 0x402f4e9f6303263eu},  // 0x1p+52 -> 0x1.f4e9f6303263ep+3
    {0x4630000000000000u, 0x403e1a5e2df92e9eu},  // 0x1p+100 -> 0x1.e1a5e2df92e9ep+4
    {0x7fe0000000000000u, 0x40733f424bcb5220u},  // 0x1p+1023 -> 0x1.33f424bcb522p+8
    {0x00000000000007e8u, 0xc07400000511df19u},  // 0x0.00000000007e8p-1022 -> -0x1.400000511df19p+8
    {0x00000000000007e9u, 0xc073ffff2421435bu},  // 0x0.00000000007e9p-1022 -> -0x1.3ffff2421435bp+8
    {0x00000000000007e7u, 0xc0740000e61ef013u},  // 0x0.00000000007e7p-1022 -> -0x1.40000e61ef013p+8
    {0x000730d67819e8d2u, 0xc073400000000000u},  // 0x0.730d67819e8d2p-1022 -> -0x1.34p+8
    {0x000730d67819e8d3u, 0xc073400000000000u},  // 0x0.730d67819e8d3p-1022 -> -0x1.34p+8
    {0x000730d67819e8d1u, 0xc073400000000000u},  // 0x0.730d67819e8d1p-1022 -> -0x1.34p+8
    {0x01a56e1fc2f8f359u, 0xc072c00000000000u},  // 0x1.56e1fc2f8f359p-997 -> -0x1.2cp+8
    {0x01a56e1fc2f8f35au, 0xc072c00000000000u},  // 0x1.56e1fc2f8f35ap-997 -> -0x1.2cp+8
    {0x01a56e1fc2f8f358u, 0xc072c00000000000u},  // 0x1.56e1fc2f8f358p-997 -> -0x1.2cp+8
    {0x2b2bff2ee48e0530u, 0xc059000000000000u},  // 0x1.bff2ee48e053p-333 -> -0x1.9p+6
    {0x2b2bff2ee48e0531u, 0xc059000000000000u},  // 0x1.bff2ee48e0531p-333 -> -0x1.9p+6
    {0x2b2bff2ee48e052fu, 0xc059000000000000u},  // 0x1.bff2ee48e052fp-333 -> -0x1.9p+6
    {0x3b5e392010175ee6u, 0xc036000000000000u},  // 0x1.e392010175ee6p-74 -> -0x1.6p+4
    {0x3b5e392010175ee7u, 0xc036000000000000u},  // 0x1.e392010175ee7p-74 -> -0x1.6p+4
    {0x3b5e392010175ee5u, 0xc036000000000000u},  // 0x1.e392010175ee5p-74 -> -0x1.6p+4
    {0x3eb0c6f7a0b5ed8du, 0xc018000000000000u},  // 0x1.0c6f7a0b5ed8dp-20 -> -0x1.8p+2
    {0x3eb0c6f7a0b5ed8eu, 0xc018000000000000u},  // 0x1.0c6f7a0b5ed8ep-20 -> -0x1.8p+2
    {0x3eb0c6f7a0b5ed8cu, 0xc018000000000000u},  // 0x1.0c6f7a0b5ed8cp-20 -> -0x1.8p+2
    {0x3f50624dd2f1a9fcu, 0xc008000000000000u},  // 0x1.0624dd2f1a9fcp-10 -> -0x1.8p+1
    {0x3f50624dd2f1a9fdu, 0xc008000000000000u},  // 0x1.0624dd2f1a9fdp-10 -> -0x1.8p+1
    {0x3f50624dd2f1a9fbu, 0xc008000000000000u},  // 0x1.0624dd2f1a9fbp-10 -> -0x1.8p+1
    {0x3fb999999999999au, 0xbff0000000000000u},  // 0x1.999999999999ap-4 -> -0x1p+0
    {0x3fb999999999999bu, 0xbfefffffffffffffu},  // 0x1.999999999999bp-4 -> -0x1.fffffffffffffp-1
    {0x3fb9999999999999u, 0xbff0000000000000u},  // 0x1.9999999999999p-4 -> -0x1p+0
    {0x4024000000000000u, 0x3ff0000000000000u},  // 0x1.4p+3 -> 0x1p+0
    {0x4024000000000001u, 0x3ff0000000000000u},  // 0x1.4000000000001p+3 -> 0x1p+0
    {0x4023ffffffffffffu, 0x3fefffffffffffffu},  // 0x1.3ffffffffffffp+3 -> 0x1.fffffffffffffp-1
    {0x4059000000000000u, 0x4000000000000000u},  // 0x1.9p+6 -> 0x1p+1
    {0x4059000000000001u, 0x4000000000000000u},  // 0x1.9000000000001p+6 -> 0x1p+1
    {0x4058ffffffffffffu, 0x4000000000000000u},  // 0x1.8ffffffffffffp+6 -> 0x1p+1
    {0x408f400000000000u, 0x4008000000000000u},  // 0x1.f4p+9 -> 0x1.8p+1
    {0x408f400000000001u, 0x4008000000000000u},  // 0x1.f400000000001p+9 -> 0x1.8p+1
    {0x408f3fffffffffffu, 0x4008000000000000u},  // 0x1.f3fffffffffffp+9 -> 0x1.8p+1
    {0x412e848000000000u, 0x4018000000000000u},  // 0x1.e848p+19 -> 0x1.8p+2
    {0x412e848000000001u, 0x4018000000000000u},  // 0x1.e848000000001p+19 -> 0x1.8p+2
    {0x412e847fffffffffu, 0x4018000000000000u},  // 0x1.e847fffffffffp+19 -> 0x1.8p+2
    {0x430c6bf526340000u, 0x402e000000000000u},  // 0x1.c6bf52634p+49 -> 0x1.ep+3
    {0x430c6bf526340001u, 0x402e000000000000u},  // 0x1.c6bf526340001p+49 -> 0x1.ep+3
    {0x430c6bf52633ffffu, 0x402e000000000000u},  // 0x1.c6bf52633ffffp+49 -> 0x1.ep+3
    {0x4480f0cf064dd592u, 0x4036000000000000u},  // 0x1.0f0cf064dd592p+73 -> 0x1.6p+4
    {0x4480f0cf064dd593u, 0x4036000000000000u},  // 0x1.0f0cf064dd593p+73 -> 0x1.6p+4
    {0x4480f0cf064dd591u, 0x4036000000000000u},  // 0x1.0f0cf064dd591p+73 -> 0x1.6p+4
    {0x44b52d02c7e14af6u, 0x4037000000000000u},  // 0x1.52d02c7e14af6p+76 -> 0x1.7p+4
    {0x44b52d02c7e14af7u, 0x4037000000000000u},  // 0x1.52d02c7e14af7p+76 -> 0x1.7p+4
    {0x44b52d02c7e14af5u, 0x4037000000000000u},  // 0x1.52d02c7e14af5p+76 -> 0x1.7p+4
    {0x54b249ad2594c37du, 0x4059000000000000u},  // 0x1.249ad2594c37dp+332 -> 0x1.9p+6
    {0x54b249ad2594c37eu, 0x4059000000000000u},  // 0x1.249ad2594c37ep+332 -> 0x1.9p+6
    {0x54b249ad2594c37cu, 0x4059000000000000u},  // 0x1.249ad2594c37cp+332 -> 0x1.9p+6
    {0x7fe1ccf385ebc8a0u, 0x4073400000000000u},  // 0x1.1ccf385ebc8ap+1023 -> 0x1.34p+8
    {0x7fe1ccf385ebc8a1u, 0x4073400000000000u},  // 0x1.1ccf385ebc8a1p+1023 -> 0x1.34p+8
    {0x7fe1ccf385ebc89fu, 0x4073400000000000u},  // 0x1.1ccf385ebc89fp+1023 -> 0x1.34p+8
    // 1, its neighbours and the edges of the interval near 1
    {0x3ff0000000000000u, 0x0000000000000000u},  // 0x1p+0 -> 0x0p+0
    {0x3ff0000000000001u, 0x3c9bcb7b1526e50du},  // 0x1.0000000000001p+0 -> 0x1.bcb7b1526e50dp-54
    {0x3fefffffffffffffu, 0xbc8bcb7b1526e50eu},  // 0x1.fffffffffffffp-1 -> -0x1.bcb7b1526e50ep-55
    {0x3ff0000000000002u, 0x3cabcb7b1526e50cu},  // 0x1.0000000000002p+0 -> 0x1.bcb7b1526e50cp-53
    {0x3feffffffffffffeu, 0xbc9bcb7b1526e510u},  // 0x1.ffffffffffffep-1 -> -0x1.bcb7b1526e51p-54
    {0x3ff00000000003e8u, 0x3d3b24b632a7f85fu},  // 0x1.00000000003e8p+0 -> 0x1.b24b632a7f85fp-44
    {0x3feffffffffffc18u, 0xbd2b24b632a7fd58u},  // 0x1.ffffffffffc18p-1 -> -0x1.b24b632a7fd58p-45
    {0x3ff0000040000000u, 0x3e7bcb7add8fef78u},  // 0x1.000004p+0 -> 0x1.bcb7add8fef78p-24
    {0x3fefffffc0000000u, 0xbe6bcb7b30f26048u},  // 0x1.fffffcp-1 -> -0x1.bcb7b30f26048p-25
    {0x3ff0200000000000u, 0x3f6bafd47221ed26u},  // 0x1.02p+0 -> 0x1.bafd47221ed26p-9
    {0x3fefe00000000000u, 0xbf5bd96a1d7d9cbbu},  // 0x1.fep-1 -> -0x1.bd96a1d7d9cbbp-10
    {0x3ff1000000000000u, 0x3f9af5f92b00e60fu},  // 0x1.1p+0 -> 0x1.af5f92b00e60fp-6
    {0x3fef000000000000u, 0xbf8c3d0837784c40u},  // 0x1.fp-1 -> -0x1.c3d0837784c4p-7
    {0x3fee000000000000u, 0xbf9cb38fccd8bfdcu},  // 0x1.ep-1 -> -0x1.cb38fccd8bfdcp-6
    {0x3fedffffffffffffu, 0xbf9cb38fccd8bfeau},  // 0x1.dffffffffffffp-1 -> -0x1.cb38fccd8bfeap-6
    {0x3ff1090000000000u, 0x3f9be12b3d593a10u},  // 0x1.109p+0 -> 0x1.be12b3d593a1p-6
    {0x3ff108ffffffffffu, 0x3f9be12b3d5939f6u},  // 0x1.108ffffffffffp+0 -> 0x1.be12b3d5939f6p-6
    // arguments where one of the fused multiply-adds decides the last bit
    {0x027e819bbf6f4f9cu, 0xc0727eee93cd8223u},  // 0x1.e819bbf6f4f9cp-984 -> -0x1.27eee93cd8223p+8
    {0x3fee10c25d45a864u, 0xbf9bbb651520ee02u},  // 0x1.e10c25d45a864p-1 -> -0x1.bbb651520ee02p-6
    {0x3fee1c2e64508109u, 0xbf9b1291fb05bbfcu},  // 0x1.e1c2e64508109p-1 -> -0x1.b1291fb05bbfcp-6
    {0x4020c912b03a5d7bu, 0x3fed909c8b2ff8f8u},  // 0x1.0c912b03a5d7bp+3 -> 0x1.d909c8b2ff8f8p-1
    {0x3fe3d25e3f4fed49u, 0xbfcaa00154086342u},  // 0x1.3d25e3f4fed49p-1 -> -0x1.aa00154086342p-3
    {0x3ff93bb8869899dau, 0x3fc95345f7a79735u},  // 0x1.93bb8869899dap+0 -> 0x1.95345f7a79735p-3
    {0x3fee02ac9a44451eu, 0xbf9c8bed12d5e592u},  // 0x1.e02ac9a44451ep-1 -> -0x1.c8bed12d5e592p-6
    {0x3ff0b1b45c26002eu, 0x3f92e3207b7479dbu},  // 0x1.0b1b45c26002ep+0 -> 0x1.2e3207b7479dbp-6
    {0x3f317d155b68c750u, 0xc00c96fcfaea8743u},  // 0x1.17d155b68c75p-12 -> -0x1.c96fcfaea8743p+1
    {0x3fd275e8b7c42abbu, 0xbfe14724e2225c7fu},  // 0x1.275e8b7c42abbp-2 -> -0x1.14724e2225c7fp-1
    {0x3fee317595382d61u, 0xbf99d8bb53018025u},  // 0x1.e317595382d61p-1 -> -0x1.9d8bb53018025p-6
    {0x3fefa8c9c4528ed0u, 0xbf730a1221ba612cu},  // 0x1.fa8c9c4528edp-1 -> -0x1.30a1221ba612cp-8
    {0x3ff0f3828206a600u, 0x3f99aec2f965ce5eu},  // 0x1.0f3828206a6p+0 -> 0x1.9aec2f965ce5ep-6
    // random arguments: over all doubles and over band-power ratios 1e-6 .. 1e6
    {0x3f102cd88f9d248bu, 0xc010d6b9305576ebu},  // 0x1.02cd88f9d248bp-14 -> -0x1.0d6b9305576ebp+2
    {0x647119871cf9abe0u, 0x4065fa928690a137u},  // 0x1.119871cf9abep+584 -> 0x1.5fa928690a137p+7
    {0x3f778509285b0ad5u, 0xc001ed6c07822ecfu},  // 0x1.78509285b0ad5p-8 -> -0x1.1ed6c07822ecfp+1
    {0x62ce1ffad85b1c36u, 0x4064fe5a390892ceu},  // 0x1.e1ffad85b1c36p+557 -> 0x1.4fe5a390892cep+7
    {0x4108c6113b398ee1u, 0x40153ac20a0085dcu},  // 0x1.8c6113b398ee1p+17 -> 0x1.53ac20a0085dcp+2
    {0x0cf91633be7328c1u, 0xc06eae3eb0545df5u},  // 0x1.91633be7328c1p-816 -> -0x1.eae3eb0545df5p+7
    {0x3fddb44b02775dabu, 0xbfd555c9c7fdee70u},  // 0x1.db44b02775dabp-2 -> -0x1.555c9c7fdee7p-2
    {0x1fd897255030916du, 0xc063515e633ca930u},  // 0x1.897255030916dp-514 -> -0x1.3515e633ca93p+7
    {0x3fbf189e999d145au, 0xbfed4c0bfe654ed9u},  // 0x1.f189e999d145ap-4 -> -0x1.d4c0bfe654ed9p-1
    {0x36ca1465c9b326d9u, 0xc046050564e9b1f9u},  // 0x1.a1465c9b326d9p-147 -> -0x1.6050564e9b1f9p+5
    {0x3f1c6f34773d40f2u, 0xc00fb7b2814f72ffu},  // 0x1.c6f34773d40f2p-14 -> -0x1.fb7b2814f72ffp+1
    {0x34e846ab6e48d679u, 0xc04a8cf5cc0f1621u},  // 0x1.846ab6e48d679p-177 -> -0x1.a8cf5cc0f1621p+5
    {0x3feb545170c05cd5u, 0xbfb18a8d76901a0au},  // 0x1.b545170c05cd5p-1 -> -0x1.18a8d76901a0ap-4
    {0x6f44842fb582b526u, 0x406c7f9b218d651au},  // 0x1.4842fb582b526p+757 -> 0x1.c7f9b218d651ap+7
    {0x3f972e4dd8b549f5u, 0xbffa529de8bb5848u},  // 0x1.72e4dd8b549f5p-6 -> -0x1.a529de8bb5848p+0
    {0x3fc9e24f766f3abfu, 0xbfe636b51d4cb6c3u},  // 0x1.9e24f766f3abfp-3 -> -0x1.636b51d4cb6c3p-1
    {0x3fed049f4ed420bdu, 0xbfa5c0282d7f0a3cu},  // 0x1.d049f4ed420bdp-1 -> -0x1.5c0282d7f0a3cp-5
    {0x70362594a0f934dcu, 0x406d1129c284f767u},  // 0x1.62594a0f934dcp+772 -> 0x1.d1129c284f767p+7
    {0x40aa63ca05ea6d21u, 0x400c3aaacd461799u},  // 0x1.a63ca05ea6d21p+11 -> 0x1.c3aaacd461799p+1
    {0x176ecbc97de6b416u, 0xc06862b0e2398e51u},  // 0x1.ecbc97de6b416p-649 -> -0x1.862b0e2398e51p+7
    {0x4071292ad36424d2u, 0x4003825effb6c429u},  // 0x1.1292ad36424d2p+8 -> 0x1.3825effb6c429p+1
    {0x419903639183de07u, 0x40200aaa34ce1937u},  // 0x1.903639183de07p+26 -> 0x1.00aaa34ce1937p+3
    {0x3fc71bc5db357366u, 0xbfe7ca3f6afe1495u},  // 0x1.71bc5db357366p-3 -> -0x1.7ca3f6afe1495p-1
    {0x4691944865ec05cbu, 0x403ff33717bf3b43u},  // 0x1.1944865ec05cbp+106 -> 0x1.ff33717bf3b43p+4
};

double from_bits(std::uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// The function the library calls and each of its builds (on x86-64 the one
// for FMA instructions too, where the processor has them).
std::vector<std::pair<const char *, double (*)(double)>> builds() {
    std::vector<std::pair<const char *, double (*)(double)>> b = {{"log10", alg::log10},
                                                                  {"log10_native_fma", alg::log10_native_fma},
                                                                  {"log10_emulated_fma", alg::log10_emulated_fma}};
#if ALG_LOG10_FMA_FORM
    __builtin_cpu_init();
    if (__builtin_cpu_supports("fma")) b.emplace_back("log10_fma_instructions", alg::log10_fma_instructions);
#endif
    return b;
}

int failures = 0;

void fail(const char *what, double x, double got, double expected) {
    if (++failures <= 20) std::printf("FAIL %s(%a) = %a, expected %a\n", what, x, got, expected);
}

void check_table(const char *name, double (*f)(double)) {
    for (const Case &c : kCases) {
        const double got = f(from_bits(c.x));
        if (bits_of(got) != c.log10_x) fail(name, from_bits(c.x), got, from_bits(c.log10_x));
    }
}

// Exact powers of ten give exact integers, and the function does not
// decrease across the seams of its reduction (the interval near 1, the
// subinterval table, the powers of two, the start of the normal range).
void check_powers_and_seams() {
    double p = 1.0;
    for (int e = 0; e <= 22; ++e, p *= 10.0) {
        if (alg::log10(p) != e) fail("log10", p, alg::log10(p), e);
    }
    const std::uint64_t seams[] = {0x3fee000000000000, 0x3ff1090000000000, 0x3fe6000000000000, 0x3ff6000000000000,
                                   0x3ff0000000000000, 0x3fe0000000000000, 0x4000000000000000, 0x0010000000000000};
    for (std::uint64_t s : seams) {
        double last = alg::log10(from_bits(s - 64));
        for (std::uint64_t u = s - 63; u <= s + 64; ++u) {
            const double v = alg::log10(from_bits(u));
            if (!(last <= v)) fail("log10 (not monotonic)", from_bits(u), v, last);
            last = v;
        }
    }
}

}  // namespace

int main() {
    const auto all = builds();
    for (const auto &b : all) check_table(b.first, b.second);
    check_powers_and_seams();
    std::printf("%s: %zu glibc results through %zu build(s), powers of ten, monotonic seams\n",
                failures == 0 ? "ok" : "FAILED", sizeof kCases / sizeof kCases[0], all.size());
    return failures == 0 ? 0 : 1;
}
