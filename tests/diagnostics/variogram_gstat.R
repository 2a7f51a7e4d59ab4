suppressMessages({library(gstat); library(sp)})
set.seed(11)
n <- 60
x <- round(runif(n, 0, 10), 4); y <- round(runif(n, 0, 7), 4)
z <- round(sin(x) + 0.3 * y + rnorm(n, 0, 0.5), 4)
d <- data.frame(x = x, y = y, z = z); coordinates(d) <- ~x + y
s <- 12 / max(diff(range(x)), diff(range(y)))
b <- c((0:12) / s, 1e9)  # the last class holds every longer pair
# Sectors of the four direction classes, as angles from the first axis
# towards the second; gstat measures clockwise from the second axis.
a1 <- atan(0.42) * 180 / pi; a2 <- atan(2.42) * 180 / pi
cen <- c((180 - a2 + 180 - a1) / 2, 90, (a1 + a2) / 2, 0)
tol <- c((a2 - a1) / 2, (180 - 2 * a2) / 2, (a2 - a1) / 2, a1)
for (k in 1:4) {
  v <- variogram(z ~ 1, d, boundaries = b, alpha = (90 - cen[k]) %% 360, tol.hor = tol[k])
  e <- findInterval(v$dist, b)
  g <- rep(-1, 13); np <- rep(0, 13); g[e] <- v$gamma; np[e] <- v$np
  cat("  {{", paste(sprintf("%.15g", g), collapse = ", "), "}, {", paste(np, collapse = ", "), "}},\n")
}
cat(sprintf("%.4f,", x), "\n"); cat(sprintf("%.4f,", y), "\n"); cat(sprintf("%.4f,", z), "\n")
