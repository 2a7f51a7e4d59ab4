# Reference figures of the "!ASSOCIATE" predictions (tests/e2e/
# predict_associate_e2e_test.cpp): sites B nested in regions A, treatments
# T crossed, unbalanced (tests/e2e/refs/nested_sites.csv, made once with
# set.seed(41): y = 10 + region + site + 1.5 [T2] + noise).  The fixed
# model y ~ T + A + B is fitted by lm; emmeans declares the nesting.
# Run from the repository root: Rscript tests/e2e/refs/associate_reference.R
suppressMessages(library(emmeans))
d <- read.csv("tests/e2e/refs/nested_sites.csv", stringsAsFactors = TRUE)
fit <- lm(y ~ T + A + B, data = d)
show <- function(title, e) {
  s <- as.data.frame(summary(e))
  cat(title, "\n")
  print(s[, c(setdiff(names(s), c("df", "lower.CL", "upper.CL", "t.ratio", "p.value")))], digits = 12)
}
# Regions, each averaging its own sites equally (and T equally).
show("~A", emmeans(fit, ~ A, nesting = "B %in% A"))
# Sites, each at its own region.
show("~B", emmeans(fit, ~ B, nesting = "B %in% A"))
show("~A:T", emmeans(fit, ~ A:T, nesting = "B %in% A"))
# Treatments with regions counting equally, sites equally within them.
show("~T", emmeans(fit, ~ T, nesting = "B %in% A"))
# Weighted means of grid estimates: w'm with variance w'Vw, V = vcov of
# the grid.
combine <- function(title, e, weights) {
  # The grid holds every A x B row; summary shows the existing ones.
  s <- summary(e); rows <- as.integer(rownames(s))
  m <- s$emmean; V <- vcov(e)[rows, rows]
  cat(title, "\n")
  for (n in names(weights)) {
    w <- weights[[n]]
    cat(sprintf("%s %.12f %.12f\n", n, sum(w * m), sqrt(drop(t(w) %*% V %*% w))))
  }
}
# Treatments with every site counting equally (1/8 each).
bt <- emmeans(fit, ~ B:T, nesting = "B %in% A")
g <- as.data.frame(summary(bt))
combine("~T, sites equal", bt, list(T1 = (g$T == "T1") / 8, T2 = (g$T == "T2") / 8))
# Regions with given site weights within each region.
b <- emmeans(fit, ~ B, nesting = "B %in% A")
w <- c(0.5, 0.3, 0.2, 0.6, 0.4, 0.2, 0.3, 0.5)
gb <- as.data.frame(summary(b))
combine("~A, site weights", b, list(R1 = w * (gb$A == "R1"), R2 = w * (gb$A == "R2"), R3 = w * (gb$A == "R3")))
