#!/usr/bin/env bash
# Fails when the shared library imports a C-library function whose last bits
# differ between platforms (logarithms, exponentials, powers, trigonometric
# and hyperbolic functions, ...).  Exact operations (sqrt, fma, rounding,
# fabs) are allowed.
set -euo pipefail
lib=$1
if ! command -v nm >/dev/null; then
  echo "SKIPPED: nm (binutils) not found"
  exit 0
fi
imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//')
bad=$(grep -E '^(__)?(log|log2|log10|log1p|logb|exp|exp2|exp10|expm1|pow|sin|cos|tan|sincos|asin|acos|atan|atan2|sinh|cosh|tanh|asinh|acosh|atanh|cbrt|hypot|erf|erfc|lgamma|tgamma)[fl]?(_finite)?$' <<<"$imports" || true)
if [ -n "$bad" ]; then
  echo "$lib imports platform-dependent libm functions:"
  echo "$bad"
  exit 1
fi
echo "$lib: no platform-dependent libm function imported"
