# Dense REML of the job field_latlong_sph (examples/field_latlong): the
# column patchy with the mean and the 56 varieties as fixed effects and a
# spherical correlation of range r in the Euclidean distance d between the
# plots, V = S2 C(r), C = 1 - 1.5 d/r + 0.5 (d/r)^3 below r, 0 beyond.
# The REML log-likelihood with S2 profiled,
#   -1/2 (nu log(y'Py / nu) + log|C| + log|X' C^-1 X| + nu),
# omits the constant -(nu/2) ln(2 pi), nu = 224 - 56 = 168, as the
# program's does.  The likelihood is not smooth in r (its curvature jumps
# where r passes a distance between two plots) and has several maxima: the
# profile on a grid of r, then the largest maximum by a golden-section
# search (optimize) between the neighbours of the best grid point.
#
#     Rscript field_latlong_sph_reml.R
here <- function() {
  a <- commandArgs(FALSE); f <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(f)) dirname(normalizePath(f)) else "."
}
d <- read.csv(file.path(here(), "../../../examples/field_latlong/field_latlong.csv"))
d$variety <- factor(d$variety)
X <- model.matrix(~ variety, d); y <- d$patchy; n <- nrow(d); nu <- n - ncol(X)
D <- as.matrix(dist(cbind(d$latitude, d$longitude)))
sph <- function(r) { t <- D / r; C <- ifelse(D < r, 1 - 1.5 * t + 0.5 * t^3, 0); diag(C) <- 1; C }
reml <- function(r) {
  C <- sph(r); Ci <- solve(C); XtCi <- t(X) %*% Ci
  P <- Ci - t(XtCi) %*% solve(XtCi %*% X, XtCi)
  s2 <- drop(t(y) %*% P %*% y) / nu
  c(ll = -0.5 * (nu * log(s2) + determinant(C)$modulus + determinant(XtCi %*% X)$modulus + nu), s2 = s2)
}
rs <- seq(6, 40, by = 0.25)
p <- sapply(rs, function(r) reml(r)[["ll"]])
print(round(cbind(range = rs, LogL = p)[seq(1, length(rs), by = 4), ], 4))
k <- which.max(p)
o <- optimize(function(r) reml(r)[["ll"]], c(rs[k - 1], rs[k + 1]), maximum = TRUE, tol = 1e-10)
cat(sprintf("global maximum: range %.10f LogL %.10f S2 %.10f\n", o$maximum, o$objective, reml(o$maximum)[["s2"]]))
loc <- optimize(function(r) reml(r)[["ll"]], c(11, 13), maximum = TRUE, tol = 1e-10)
cat(sprintf("local maximum: range %.10f LogL %.10f\n", loc$maximum, loc$objective))
cat(sprintf("at range 22: LogL %.10f; at 20.32: LogL %.10f\n", reml(22)[["ll"]], reml(20.32)[["ll"]]))
