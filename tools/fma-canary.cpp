// A planted a * b + c that contracts to a fused multiply-add on every target
// tools/fma-scan.sh builds for, at -ffp-contract=fast: one function to the
// scalar form and one that vectorises to the packed form. The scan must find
// both, or its set-up is broken.
extern "C" double scalar(double a, double b, double c) { return a * b + c; }
extern "C" void packed(double* __restrict__ y, const double* a, const double* b,
                       const double* c) {
  for (int i = 0; i < 1024; ++i) y[i] = a[i] * b[i] + c[i];
}
