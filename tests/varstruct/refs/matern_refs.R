# Reference Matérn correlations for tests/varstruct/matern_test.cpp:
# rho(t) = t^nu K_nu(t) / (2^(nu - 1) gamma(nu)), t = d / phi.
# Run: Rscript matern_refs.R
rho <- function(t, nu) t^nu * besselK(t, nu) / (2^(nu - 1) * gamma(nu))
for (nu in c(0.7, 1.3, 2.3, 4.6)) for (d in c(0.05, 0.4, 1.1, 3.0, 7.5)) {
  cat(sprintf("    {%s, %s, %s},\n", format(nu), format(d), sprintf("%.17g", rho(d / 1.25, nu))))
}
