# Writes the trial of the two_sites jobs: two sites of 24 plots each at
# random (x, y) in the same 6 x 4 area (so plots of different sites lie
# close together), three treatments, a site effect of 2, and errors of
# variance 3 with exponential correlation exp(-d / 1.5) in the Euclidean
# distance d between plots of the same site, independent between sites.
# The records are sorted by site.  The seed makes the file the same on
# every run:
#     Rscript make_data.R
set.seed(63)
mk <- function(site, n, range) {
  x <- round(runif(n, 0, 6), 3); y <- round(runif(n, 0, 4), 3)
  D <- as.matrix(dist(cbind(x, y)))
  V <- 3 * exp(-D / range)
  e <- t(chol(V)) %*% rnorm(n)
  trt <- sample(rep(c("A","B","C"), length.out = n))
  eff <- c(A = 0, B = 1.5, C = -1)[trt]
  data.frame(site = site, x = x, y = y, trt = trt, yield = round(20 + 2 * (site == 2) + eff + e, 3))
}
d <- rbind(mk(1, 24, 1.5), mk(2, 24, 1.5))
write.csv(d, "two_sites.csv", row.names = FALSE, quote = FALSE)
