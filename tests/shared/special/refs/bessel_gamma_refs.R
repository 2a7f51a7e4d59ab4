# Reference figures of the special-function tests (tests/shared/special).
# Run: Rscript bessel_gamma_refs.R > bessel_gamma_refs.txt
# Prints C++ table rows with 17 significant digits.
f <- function(v) ifelse(is.finite(v), sprintf("%.17g", v), ifelse(is.na(v), "kNan", ifelse(v > 0, "kInf", "-kInf")))
xs  <- c(1e-9, 1e-6, 1e-3, 0.1, 0.5, 1, 2, 5, 10, 50, 100, 700)
nus <- c(0, 0.25, 0.5, 1, 1.5, 2.3, 10, 100.7)
cat("// x, nu, K(nu), K(nu-1) or 0, e^x K(nu), e^-x I(nu), I(nu) (x <= 88, else 0)\n")
for (x in xs) for (nu in nus) {
  km1 <- if (nu >= 1) besselK(x, nu - 1) else 0
  iu  <- if (x <= 88) besselI(x, nu) else 0
  cat(sprintf("    {%s, %s, %s, %s, %s, %s, %s},\n", f(x), f(nu), f(besselK(x, nu)), f(km1),
              f(besselK(x, nu, expon.scaled = TRUE)), f(besselI(x, nu, expon.scaled = TRUE)), f(iu)))
}
cat("// x, gamma(x), digamma(x)\n")
gx <- c(0.001, 0.25, 0.5, 1, 1.5, 2, 2.3, 3.7, 5, 7.25, 9.99, 10, 10.5, 25.3, 57.1, 100.7, 170.2,
        -0.5, -1.5, -2.3, -9.7, -10.5, -20.7, -150.3)
for (x in gx) cat(sprintf("    {%s, %s, %s},\n", f(x), f(gamma(x)), f(digamma(x))))
