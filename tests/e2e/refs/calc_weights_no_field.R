# Dyestuff fitted with the weights that a "!CALC" program assigns in a
# model without a weight field: a dense weighted REML written out here
# (V = W^-1 + gamma Z Z', profiled over gamma; the residual variance s2 is
# y'Py / (n - 1)), cross-checked with lme4 for the fixed weights.
#   - FIRST program: w = exp((y - 1500) / 50), fixed from iteration 1 on;
#   - EVERY program: w = 1 / (1 + r^2 / 20000), r = y - Xb - Zu of the
#     previous fit, iterated to its fixed point;
#   - EVERY program: w = 1 / (1 + r^2 / 20000 + h), h the hat values
#     w_i m_i' C^-1 m_i of the previous fit (M = [X Z], C = M'WM + G^-1 / s2
#     on the ratio scale), iterated to its fixed point.
# LogL is the REML log-likelihood without its -(n - 1)/2 log(2 pi) term;
# log|V| holds the -sum(log w) of the weights.
# Run with: Rscript tests/e2e/refs/calc_weights_no_field.R
suppressMessages(library(lme4))
d <- read.csv("/work/shared/data/dyestuff.csv")
y <- d$Yield; n <- length(y)
X <- matrix(1, n, 1); Z <- model.matrix(~ 0 + Batch, d)
fit <- function(w) {
  parts <- function(g) {
    V <- diag(1 / w) + g * Z %*% t(Z); Vi <- solve(V)
    XtViX <- t(X) %*% Vi %*% X
    P <- Vi - Vi %*% X %*% solve(XtViX, t(X) %*% Vi)
    list(V = V, Vi = Vi, XtViX = XtViX, s2 = drop(t(y) %*% P %*% y) / (n - 1))
  }
  negll <- function(lg) {
    p <- parts(exp(lg))
    0.5 * ((n - 1) * log(p$s2) + determinant(p$V)$modulus + determinant(p$XtViX)$modulus)
  }
  lg <- optimize(negll, c(-10, 3), tol = 1e-12)$minimum
  g <- exp(lg); p <- parts(g)
  beta <- solve(p$XtViX, t(X) %*% p$Vi %*% y)
  u <- g * t(Z) %*% p$Vi %*% (y - X %*% beta)
  M <- cbind(X, Z); C <- t(M) %*% diag(w) %*% M + diag(c(0, rep(1 / g, ncol(Z))))
  h <- w * rowSums((M %*% solve(C)) * M)
  logl <- -0.5 * ((n - 1) * log(p$s2) + determinant(p$V)$modulus + determinant(p$XtViX)$modulus + (n - 1))
  list(g = g, s2 = p$s2, r = drop(y - X %*% beta - Z %*% u), h = h, logl = drop(logl))
}
show <- function(what, f) cat(what, ": gamma", f$g, "s2", f$s2, "LogL", f$logl, "\n")
options(digits = 12)
w <- exp((y - 1500) / 50)
show("FIRST exp((y-1500)/50)", fit(w))
m <- lmer(Yield ~ 1 + (1 | Batch), cbind(d, w = w), weights = w, REML = TRUE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12)))
vc <- as.data.frame(VarCorr(m))$vcov
cat("  lme4: gamma", vc[1] / vc[2], "s2", vc[2], "\n")
w <- rep(1, n)
for (i in 1:80) { f <- fit(w); w <- 1 / (1 + f$r^2 / 20000) }
show("EVERY 1/(1+r^2/20000)", f)
w <- rep(1, n)
for (i in 1:80) { f <- fit(w); w <- 1 / (1 + f$r^2 / 20000 + f$h) }
show("EVERY 1/(1+r^2/20000+h)", f)
# The constant weight of "!CALC W1 = 2" (the same fit whether the program
# stands before or after the model line): the residual variance doubles and
# gamma halves, so the Batch variance gamma * s2 stays.
f <- fit(rep(2, n))
show("FIRST W1 = 2", f)
cat("  Batch variance", f$g * f$s2, "\n")
