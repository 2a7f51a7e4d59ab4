# Reference figures of tests/e2e/silent_choices_e2e_test.cpp.
# Run from the repository's top folder:  Rscript tests/e2e/refs/silent_choices_reference.R
d <- read.csv("examples/oats/oats.csv")
d$block <- match(d$block, c("I", "II", "III", "IV", "V", "VI"))  # the blocks written as numbers 1..6
d$variety <- factor(d$variety); d$nitrogen <- factor(d$nitrogen)

# "!r block 0": block is a fixed factor; the residual variance of the linear model.
f <- lm(yield ~ variety * nitrogen + factor(block), data = d)
cat(sprintf("fixed block: sigma^2 = %.10g  df = %d\n", summary(f)$sigma^2, f$df.residual))

# "block" declared without levels, "!r block": one random effect u times the
# block value z.  Dense REML: V = sb z z' + se I, maximised over log sb, log se.
X <- model.matrix(~ variety * nitrogen, d); y <- d$yield; z <- d$block; n <- length(y)
negll <- function(th) {
  V <- exp(th[1]) * tcrossprod(z) + exp(th[2]) * diag(n)
  Vi <- solve(V); XtViX <- t(X) %*% Vi %*% X
  P <- Vi - Vi %*% X %*% solve(XtViX) %*% t(X) %*% Vi
  0.5 * (determinant(V)$modulus + determinant(XtViX)$modulus + t(y) %*% P %*% y)
}
o <- optim(c(log(40), log(300)), negll, method = "BFGS", control = list(reltol = 1e-14))
cat(sprintf("variate block: sb = %.8g  se = %.8g\n", exp(o$par[1]), exp(o$par[2])))
# Output:
# fixed block: sigma^2 = 254.2191919  df = 55
# variate block: sb = 46.274852  se = 335.66032
