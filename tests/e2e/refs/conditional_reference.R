# Reference figures of the predictions of conditional terms and of a factor
# made from two coordinates (tests/e2e/predict_conditional_e2e_test.cpp).
# Run from the repository root: Rscript tests/e2e/refs/conditional_reference.R
#
# site_slopes.csv (made once with set.seed(42)): sites A (3) x blocks B (3)
# x 2 records, x uniform on (0, 4), y = 10 + site + site slope x x +
# 1.5 [B = b2] + noise.  The program's model y ~ mu A A/x B|2 fits a slope
# per site (the conditional terms A_1.x .. A_3.x) and an indicator of
# block b2 (B|2): lm(y ~ A + A:x + d2), d2 = [B = b2], spans the same
# columns.  d2 is put at 1/3, the equal average over the three blocks, as
# the program averages B (emmeans would take a two-valued covariate as a
# factor of two levels, so the value is given).
#
# locations.csv (same seed, drawn after the first file): five locations
# (east, north), treatments T (2) x 2 records, yield = 20 + location +
# 1.2 [T2] + noise.  fac(east,north) is the factor of the locations:
# lm(yield ~ T + loc), loc = the (east, north) pair as a factor.
#
# Both fits have only a residual variance, estimated by REML as
# RSS / (n - rank): lm's, so the standard errors agree.
suppressMessages(library(emmeans))
show <- function(title, e) {
  s <- as.data.frame(summary(e))
  cat(title, "\n")
  print(s[, setdiff(names(s), c("df", "lower.CL", "upper.CL", "t.ratio", "p.value"))], digits = 12)
}
combine <- function(title, e, w) {
  s <- summary(e); V <- vcov(e)
  cat(sprintf("%s %.12f %.12f\n", title, sum(w * s$emmean), sqrt(drop(t(w) %*% V %*% w))))
}
d <- read.csv("tests/e2e/refs/site_slopes.csv", stringsAsFactors = TRUE)
d$d2 <- as.numeric(d$B == "b2")
fit <- lm(y ~ A + A:x + d2, data = d)
show("~A at the mean of x", emmeans(fit, ~ A, at = list(d2 = 1/3)))
show("~A at x = 2", emmeans(fit, ~ A, at = list(x = 2, d2 = 1/3)))
show("~x at 2, sites equal", emmeans(fit, ~ x, at = list(x = 2, d2 = 1/3)))
combine("~x at 2, sites 0.5 0.3 0.2", emmeans(fit, ~ A, at = list(x = 2, d2 = 1/3)), c(0.5, 0.3, 0.2))
show("blocks at x = 2: d2 = 0 (b1, b3), 1 (b2)", emmeans(fit, ~ d2, at = list(x = 2, d2 = c(0, 1))))
show("~x at 2, blocks 0.2 0.5 0.3 (d2 = 0.5)", emmeans(fit, ~ x, at = list(x = 2, d2 = 0.5)))

g <- read.csv("tests/e2e/refs/locations.csv", stringsAsFactors = TRUE)
g$loc <- factor(paste(g$east, g$north))
lf <- lm(yield ~ T + loc, data = g)
show("~loc", emmeans(lf, ~ loc))
show("~T, locations equal", emmeans(lf, ~ T))
