# Reference figures of the crossed "!ASSOCIATE" chain (tests/e2e/
# predict_associate_e2e_test.cpp): sites B nested in regions A, reps C
# crossed within every site, unbalanced, site S5 without rep C2 and S7
# without C1 (tests/e2e/refs/crossed_reps.csv, made once with
# set.seed(4141): y = 10 + region + site + 1.2 [C2] + noise).  The fixed
# model y ~ C + A + B is fitted by lm.  A chain A B C with C crossed
# averages over the site x rep cells that occur: every occurring cell
# counts equally within the classified levels.  The figures are w'm with
# standard error sqrt(w'Vw) over the emmeans grid of A:B:C (V its vcov),
# the weights w built here from the cells that occur in the data.
# Run from the repository root: Rscript tests/e2e/refs/crossed_reference.R
suppressMessages(library(emmeans))
d <- read.csv("tests/e2e/refs/crossed_reps.csv", stringsAsFactors = TRUE)
fit <- lm(y ~ C + A + B, data = d)
e <- emmeans(fit, ~ A:B:C, nesting = "B %in% A")
s <- summary(e); rows <- as.integer(rownames(s))
g <- as.data.frame(s); m <- g$emmean; V <- vcov(e)[rows, rows]
seen <- paste(g$B, g$C) %in% unique(paste(d$B, d$C))
show <- function(title, by) {
  cat(title, "\n")
  for (lev in unique(by[seen])) {
    w <- seen & by == lev
    w <- w / sum(w)
    cat(sprintf("%s %.12f %.12f\n", lev, sum(w * m), sqrt(drop(t(w) %*% V %*% w))))
  }
}
show("~A: occurring site x rep cells equally within each region", as.character(g$A))
show("~B: each site over its own reps", as.character(g$B))
show("~C: occurring site x rep cells equally within each rep", as.character(g$C))
show("~A:C", paste(g$A, g$C))
cat("~B:C, every site x rep at its own region\n")
print(as.data.frame(summary(emmeans(fit, ~ B:C, nesting = "B %in% A")))[, c("B", "C", "emmean", "SE")], digits = 12)
