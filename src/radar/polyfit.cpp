// Least-squares polynomial fit through the normal equations, solved by
// Gaussian elimination with row exchanges and back substitution.
#include "common/fp_contract.h"
#include <cmath>
#include <cstdlib>

#include "alg_algorithm.h"
#include "common/memory.h"

extern "C" {

void polyfit(int n, const double *x, const double *y, int m, double *coef) {
    if (m < 0) return;
    const int terms = m + 1;
    const alg::Buffer<double> p_buf = alg::allocate<double>(n);  // x_i^j, by repeated products
    const alg::Buffer<double> sums_buf = alg::allocate<double>(2 * m + 1);  // sum of x_i^j, j = 0..2m
    const alg::Buffer<double> t_buf = alg::allocate<double>(n);  // y_i * x_i^j
    const alg::Buffer<double> rhs_buf = alg::allocate<double>(terms);  // sum of y_i * x_i^j, j = 0..m
    const alg::Buffer<double> mat_buf = alg::allocate<double>(terms * terms);
    double *p = p_buf.get();
    double *sums = sums_buf.get();
    double *t = t_buf.get();
    double *rhs = rhs_buf.get();
    double *mat = mat_buf.get();
    if (!p || !sums || !t || !rhs || !mat) {
        // Out of memory: no fit, reported as non-finite coefficients.
        for (int k = 0; k < terms; ++k) coef[k] = NAN;
    } else {
        for (int i = 0; i < n; ++i) {
            p[i] = 1.0;
            t[i] = y[i];
        }
        for (int j = 0; j <= 2 * m; ++j) {
            sums[j] = 0;
            for (int i = 0; i < n; ++i) {
                sums[j] = sums[j] + p[i];
                p[i] = p[i] * x[i];
            }
        }
        for (int j = 0; j <= m; ++j) {
            rhs[j] = 0;
            for (int i = 0; i < n; ++i) {
                rhs[j] = rhs[j] + t[i];
                t[i] = t[i] * x[i];
            }
        }
        for (int j = 0; j < terms; ++j) {
            for (int k = 0; k < terms; ++k) mat[j * terms + k] = sums[j + k];
        }
        gauss_solve(terms, mat, coef, rhs);
    }
}

void gauss_solve(int n, double *a, double *x, double *b) {
    for (int k = 0; k + 1 < n; ++k) {
        // Pivot: the row among k .. n-2 whose own diagonal entry is largest
        // in magnitude; the last row is never taken, ties keep the upper row.
        int r = k;
        double best = std::fabs(a[k * n + k]);
        for (int i = k + 1; i < n - 1; ++i) {
            const double v = std::fabs(a[i * n + i]);
            if (v > best) {
                r = i;
                best = v;
            }
        }
        if (r != k) {
            for (int j = 0; j < n; ++j) {
                const double tmp = a[k * n + j];
                a[k * n + j] = a[r * n + j];
                a[r * n + j] = tmp;
            }
            const double tmp = b[k];
            b[k] = b[r];
            b[r] = tmp;
        }
        const double pivot = a[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            const double f = a[i * n + k];
            for (int j = k + 1; j < n; ++j) a[i * n + j] = a[i * n + j] - (f * a[k * n + j]) / pivot;
            b[i] = b[i] - (f * b[k]) / pivot;
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        double v = b[i];
        for (int j = i + 1; j < n; ++j) v = v - a[i * n + j] * x[j];
        x[i] = v / a[i * n + i];
    }
}

}  // extern "C"
