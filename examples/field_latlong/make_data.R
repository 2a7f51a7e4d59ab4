# Writes the trial of the field_latlong jobs: 224 plots of 56 varieties in
# four replicates at distinct (latitude, longitude) points of a grid of 16
# rows 3.0 apart by 16 columns 2.0 apart, from which 32 plots chosen at
# random are missing, so that the outline of the trial is irregular.
# Errors: variance 4 with Gaussian correlation exp(-(d/2.5)^2) in the
# Euclidean distance d between plot centres, plus an independent plot
# error of variance 1.5.  The closest plots lie 2.0 apart, so that a
# Gaussian correlation started at theta = 0.1 (theta^(d^2)) is 1e-4
# between them.  The column trend is a plane 20 + 0.3 latitude + 0.2
# longitude with a small independent error (standard deviation 0.05): a
# Gaussian correlation fitted to it runs its range away until the
# correlation matrix can no longer be inverted.  The column patchy has
# the same variety effects and errors of variance 9 with spherical
# correlation of range 20 (no independent error).
#
# The seed makes the file the same on every run:
#     Rscript make_data.R
set.seed(20261216)
rows <- 16; cols <- 16; varieties <- 56; plots <- 4 * varieties
kept <- sort(sample(rows * cols, plots))
latitude <- 3.0 * ((kept - 1) %/% cols + 1)
longitude <- 2.0 * ((kept - 1) %% cols + 1)
variety <- as.vector(sapply(1:4, function(r) sample(varieties)))
effects <- round(rnorm(varieties, 0, 2), 2)
d <- as.matrix(dist(cbind(latitude, longitude)))
spatial <- drop(t(chol(4 * exp(-(d / 2.5)^2))) %*% rnorm(plots))
yield <- 30 + effects[variety] + spatial + rnorm(plots, 0, sqrt(1.5))
trend <- 20 + 0.3 * latitude + 0.2 * longitude + rnorm(plots, 0, 0.05)
u <- pmin(d / 20, 1)
patchy <- 30 + effects[variety] + drop(t(chol(9 * (1 - 1.5 * u + 0.5 * u^3))) %*% rnorm(plots))
out <- data.frame(variety = sprintf("V%02d", variety), yield = sprintf("%.3f", yield),
                  latitude = sprintf("%.1f", latitude), longitude = sprintf("%.1f", longitude),
                  trend = sprintf("%.4f", trend), patchy = sprintf("%.3f", patchy))
write.csv(out, "field_latlong.csv", row.names = FALSE, quote = FALSE)
