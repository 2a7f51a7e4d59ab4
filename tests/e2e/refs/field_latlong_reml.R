# Dense REML of the field_latlong jobs (examples/field_latlong) on the
# program's parameters, and the same fit by nlme's gls as a check.
#
# Model: yield = X b + e, X the mean and the 56 varieties (55 contrasts),
# V = S2 (C(theta) + g I) with the Gaussian correlation C = theta^(d^2) of
# the Euclidean distances d between the plots and g the units ratio (the
# plot error relative to S2).  The REML log-likelihood
#   -1/2 (log|V| + log|X' V^-1 X| + y' P y)
# omits the constant -(nu/2) ln(2 pi), nu = n - rank(X) = 168, as the
# program's does.  S2 is profiled (y' P y / nu at S2 = 1) and (g, theta)
# maximised by Newton steps on the analytic score and a numerical Hessian
# (central differences of the score), from the values that nlme finds.
#
# nlme's corGaus(nugget = TRUE) has correlation (1 - c) exp(-(d/R)^2) for
# d > 0 and variance sigma^2: theta = exp(-1/R^2), g = c / (1 - c),
# S2 = sigma^2 (1 - c).
#
#     Rscript field_latlong_reml.R
suppressMessages(library(nlme))
here <- function() {
  a <- commandArgs(FALSE); f <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(f)) dirname(normalizePath(f)) else "."
}
d <- read.csv(file.path(here(), "../../../examples/field_latlong/field_latlong.csv"))
d$variety <- factor(d$variety)
X <- model.matrix(~ variety, d); y <- d$yield; n <- nrow(d); nu <- n - ncol(X)
D2 <- as.matrix(dist(cbind(d$latitude, d$longitude)))^2

# Log-likelihood with S2 profiled, and the score in (g, theta).
reml <- function(g, theta) {
  C <- theta^D2; dC <- D2 * theta^(D2 - 1); diag(dC) <- 0
  H <- C + g * diag(n); Hi <- solve(H)
  XtHi <- t(X) %*% Hi
  P <- Hi - t(XtHi) %*% solve(XtHi %*% X, XtHi)
  s2 <- drop(t(y) %*% P %*% y) / nu
  ll <- -0.5 * (nu * log(s2) + determinant(H)$modulus + determinant(XtHi %*% X)$modulus + nu)
  Py <- drop(P %*% y) / s2
  score <- c(-0.5 * (sum(diag(P)) - s2 * sum(Py^2)),
             -0.5 * (sum(P * dC) - s2 * drop(t(Py) %*% dC %*% Py)))
  list(ll = drop(ll), s2 = s2, score = score)
}

f <- gls(yield ~ variety, d, correlation = corGaus(form = ~ latitude + longitude, nugget = TRUE),
         method = "REML", control = glsControl(tolerance = 1e-12, msTol = 1e-12))
cs <- coef(f$modelStruct$corStruct, unconstrained = FALSE)
R <- cs[["range"]]; c <- cs[["nugget"]]
p <- c(c / (1 - c), exp(-1 / R^2))
cat(sprintf("nlme range %.12g nugget %.12g sigma^2 %.12g logLik %.12f\n", R, c, f$sigma^2, logLik(f)))
cat(sprintf("nlme on the program's scale: g %.12g theta %.12g S2 %.12g\n", p[1], p[2], f$sigma^2 * (1 - c)))

for (k in 1:8) {
  H <- matrix(0, 2, 2)
  for (j in 1:2) {
    h <- 1e-6 * p[j]; up <- p; dn <- p; up[j] <- up[j] + h; dn[j] <- dn[j] - h
    H[, j] <- -(do.call(reml, as.list(up))$score - do.call(reml, as.list(dn))$score) / (2 * h)
  }
  p <- p + solve(0.5 * (H + t(H)), do.call(reml, as.list(p))$score)
}
r <- do.call(reml, as.list(p))
cat(sprintf("dense REML: g %.12g theta %.12g S2 %.12g LogL %.12f (range %.12g)\n", p[1], p[2], r$s2, r$ll,
            1 / sqrt(-log(p[2]))))
cat("score at the maximum", r$score, "\n")
cat(sprintf("nlme logLik + (nu/2) ln(2 pi) %.12f\n", logLik(f) + nu / 2 * log(2 * pi)))
