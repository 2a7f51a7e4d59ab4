# Kenward-Roger DenDF, lambda and incremental Wald F of generalized mixed
# models fitted by penalized quasi-likelihood, by dense linear algebra on
# the working linear mixed model of the converged fit.
#
# The fit: the working variate z = eta + (y - mu) / mu and weight w = mu
# (log link, Poisson) at the current linear predictor eta = X b + Z u; the
# REML estimates of the variance parameters of the weighted normal model
# z ~ X b + Z u, V = sum_k s_k D_k + phi diag(1 / w) (D_k = Z_k Z_k' for a
# random term with var(u_k) = s_k I; for the unstructured covariance S of
# two traits' group effects the derivatives in S11, S21, S22), with phi
# held at 1 (dispersion fixed) or estimated, by dense REML (nlminb, the
# variances bounded below by 1e-8); then the GLS b and BLUP Z u; repeated
# until eta stops changing (1e-11).  With an estimated dispersion lme4
# gives the same parameters: lmer(z ~ x + (1 | farm), weights = w) at the
# final z, w (printed as a check).
#
# Kenward-Roger: at the final V, for each incremental model (the terms up
# to the tested one, in model order), Phi = (X' V^-1 X)^-1, P_i from the
# derivatives D_k and, with an estimated dispersion, dV/dphi = W^-1 (a
# fixed dispersion is no parameter); the weights are the inverse expected
# information 1/2 tr(Pr D_i Pr D_j) ("expected", as pbkrtest) or the
# inverse average information 1/2 z' Pr D_i Pr D_j Pr z ("average"), both
# of the full model (the variance parameters are those of the full model
# for every test; pbkrtest takes the tested model's projection, the same
# for the last term only), and the formulas of Kenward and Roger (1997)
# as pbkrtest's .KR_adjust has them (checked against it on the last term
# when there are two parameters or more).  F is the unadjusted Wald
# statistic of the term in its incremental model over its numerator df.
#
# Run from the repository root:
#   Rscript tests/e2e/refs/glmm_kr.R farm_dispersion
#   Rscript tests/e2e/refs/glmm_kr.R farm_fixed
#   Rscript tests/e2e/refs/glmm_kr.R crossed_fixed
#   Rscript tests/e2e/refs/glmm_kr.R twotraits
# The crossed data (tests/e2e/refs/glmm_crossed.csv) are written by
#   Rscript tests/e2e/refs/glmm_kr.R write_crossed
suppressMessages({library(lme4); library(pbkrtest)})
which <- commandArgs(TRUE)[1]

if (which == "write_crossed") {
  # Counts of 10 herds over 6 periods (two records a cell), a covariate x
  # of the herd, random herd and period effects.
  set.seed(20261217)
  d <- expand.grid(rep = 1:2, period = sprintf("p%d", 1:6), herd = sprintf("h%02d", 1:10))
  xh <- round(runif(10, 0, 2), 2)  # a covariate of the herd
  d$x <- xh[as.integer(factor(d$herd))]
  uh <- rnorm(10, 0, 0.5); up <- rnorm(6, 0, 0.4)
  d$count <- rpois(nrow(d), exp(0.5 + 0.5 * d$x + uh[as.integer(factor(d$herd))] + up[as.integer(factor(d$period))]))
  write.csv(d[, c("herd", "period", "x", "count")], "tests/e2e/refs/glmm_crossed.csv", row.names = FALSE, quote = FALSE)
  quit(save = "no")
}

# The models: y, X (with its terms' columns), the derivatives D_k of V
# in the variance parameters s_k of the random terms, their lower bounds
# and starting values.
lower <- 1e-8
if (which == "crossed_fixed") {
  d <- read.csv("tests/e2e/refs/glmm_crossed.csv")
  Zs <- list(model.matrix(~ factor(herd) - 1, d), model.matrix(~ factor(period) - 1, d))
  D <- lapply(Zs, function(Z) Z %*% t(Z))
  estimate_phi <- FALSE
} else if (which == "twotraits") {
  # examples/poisson_twotraits: two counts a record, stacked trait within
  # record (missing traits left out), Trait and Trait.x fixed, Trait.group
  # random with an unstructured S (identity over the groups), s = (S11,
  # S21, S22).
  e <- read.csv("examples/poisson_twotraits/poisson_twotraits.csv")
  rows <- do.call(rbind, lapply(seq_len(nrow(e)), function(r) {
    t <- which(!is.na(c(e$y1[r], e$y2[r])))
    data.frame(r = r, t = t)
  }))
  d <- data.frame(count = ifelse(rows$t == 1, e$y1[rows$r], e$y2[rows$r]))
  X <- cbind(t1 = rows$t == 1, t2 = rows$t == 2, x1 = (rows$t == 1) * e$x[rows$r], x2 = (rows$t == 2) * e$x[rows$r]) + 0
  Zt <- lapply(1:2, function(t) outer(seq_len(nrow(rows)), 1:10, function(i, g) (rows$t[i] == t & e$group[rows$r[i]] == g) + 0))
  D <- list(Zt[[1]] %*% t(Zt[[1]]), Zt[[2]] %*% t(Zt[[1]]) + Zt[[1]] %*% t(Zt[[2]]), Zt[[2]] %*% t(Zt[[2]]))
  lower <- c(1e-8, -Inf, 1e-8)
  estimate_phi <- FALSE
} else {
  d <- read.csv("examples/poisson_glmm/poisson_glmm.csv")
  Zs <- list(model.matrix(~ factor(farm) - 1, d))
  D <- lapply(Zs, function(Z) Z %*% t(Z))
  estimate_phi <- which == "farm_dispersion"
}
y <- d$count
if (which != "twotraits") X <- cbind(mu = 1, x = d$x)
terms <- if (which == "twotraits") list(Trait = 1:2, Trait.x = 3:4) else list(mu = 1, x = 2)
n <- length(y)

V_of <- function(s, w) {
  V <- diag((if (estimate_phi) s[length(s)] else 1) / w)
  for (k in seq_along(D)) V <- V + s[k] * D[[k]]
  V
}
reml <- function(s, z, w) {
  V <- V_of(s, w)
  if (inherits(try(chol(V), silent = TRUE), "try-error")) return(-1e10)  # outside the parameter space
  Vi <- solve(V)
  XVX <- t(X) %*% Vi %*% X; b <- solve(XVX, t(X) %*% Vi %*% z); r <- z - X %*% b
  as.numeric(-0.5 * (determinant(V)$modulus + determinant(XVX)$modulus + t(r) %*% Vi %*% r))
}
np <- length(D) + estimate_phi
eta <- log(pmax(y, 0.5))
s <- ifelse(rep(lower, length.out = np) > 0, 0.3, 0)
for (it in 1:500) {
  mu <- exp(eta); z <- eta + (y - mu) / mu; w <- mu
  fit <- nlminb(s, function(v) -reml(v, z, w), lower = rep(lower, length.out = np),
                control = list(rel.tol = 1e-15, x.tol = 1e-13, iter.max = 1000, eval.max = 2000))
  s <- fit$par
  V <- V_of(s, w); Vi <- solve(V)
  b <- solve(t(X) %*% Vi %*% X, t(X) %*% Vi %*% z)
  # X b + Z u, Z u = Z G Z' V^-1 (z - X b) = sum_k s_k D_k V^-1 (z - X b).
  r <- Vi %*% (z - X %*% b)
  new <- as.vector(X %*% b)
  for (k in seq_along(D)) new <- new + s[k] * as.vector(D[[k]] %*% r)
  change <- max(abs(new - eta)); eta <- new
  if (change < 1e-11) break
}
mu <- exp(eta); z <- eta + (y - mu) / mu; w <- mu
V <- V_of(s, w); Vi <- solve(V)
cat(sprintf("pql iterations %d change %.3g\n", it, change))
cat("variances", sprintf("%.10g", s), "\n")
cat("fixed", sprintf("%.10g", solve(t(X) %*% Vi %*% X, t(X) %*% Vi %*% z)), "\n")

G <- D
if (estimate_phi) G <- c(G, list(diag(1 / w)))
Pr <- Vi - Vi %*% X %*% solve(t(X) %*% Vi %*% X, t(X) %*% Vi)
AI <- IE <- matrix(0, np, np)
for (i in 1:np) for (j in 1:np) {
  AI[i, j] <- 0.5 * drop(t(z) %*% Pr %*% G[[i]] %*% Pr %*% G[[j]] %*% Pr %*% z)
  IE[i, j] <- 0.5 * sum(diag(Pr %*% G[[i]] %*% Pr %*% G[[j]]))
}
# Kenward and Roger's lambda and DenDF of the test L b = 0 (l rows) from
# Phi, the P_i = X' V^-1 G_i V^-1 X and the weights W.
kr <- function(Phi, P, W, L) {
  l <- nrow(L)
  Theta <- t(L) %*% solve(L %*% Phi %*% t(L)) %*% L
  M <- lapply(P, function(p) Theta %*% Phi %*% p %*% Phi)
  A1 <- A2 <- 0
  for (i in seq_along(P)) for (j in seq_along(P)) {
    A1 <- A1 + W[i, j] * sum(diag(M[[i]])) * sum(diag(M[[j]]))
    A2 <- A2 + W[i, j] * sum(diag(M[[i]] %*% M[[j]]))
  }
  B <- (A1 + 6 * A2) / (2 * l)
  g <- ((l + 1) * A1 - (l + 4) * A2) / ((l + 2) * A2)
  den <- 3 * l + 2 * (1 - g)
  c1 <- g / den; c2 <- (l - g) / den; c3 <- (l + 2 - g) / den
  E <- 1 / (1 - A2 / l)
  Vs <- 2 / l * (1 + c1 * B) / ((1 - c2 * B)^2 * (1 - c3 * B))
  rho <- Vs / (2 * E^2)
  m <- 4 + (l + 2) / (l * rho - 1)
  # The program cuts a DenDF above the residual df nu to nu and then takes
  # lambda = (1 - A2 / l) nu / (nu - 2).
  nu <- n - ncol(X)
  c(ddf = m, lambda = m / (E * (m - 2)), cut_lambda = if (m > nu) (1 - A2 / l) * nu / (nu - 2) else NA)
}
for (k in seq_along(terms)) {
  # The incremental model: the terms up to k; L picks term k's effects.
  cols <- unlist(terms[1:k])
  Xk <- X[, cols, drop = FALSE]
  Phi <- solve(t(Xk) %*% Vi %*% Xk)
  bk <- Phi %*% t(Xk) %*% Vi %*% z
  L <- diag(length(cols))[cols %in% terms[[k]], , drop = FALSE]
  F <- drop(t(L %*% bk) %*% solve(L %*% Phi %*% t(L)) %*% (L %*% bk)) / nrow(L)
  P <- lapply(G, function(g) t(Xk) %*% Vi %*% g %*% Vi %*% Xk)
  e <- kr(Phi, P, solve(IE), L)
  a <- kr(Phi, P, solve(AI), L)
  cat(sprintf("%s F %.10g expected ddf %.10g lambda %.10g (cut %.10g) average ddf %.10g lambda %.10g (cut %.10g)\n",
              names(terms)[k], F, e["ddf"], e["lambda"], e["cut_lambda"], a["ddf"], a["lambda"], a["cut_lambda"]))
  if (k == length(terms) && np >= 2) {
    # pbkrtest's own adjustment of the full model: the same as "expected".
    PhiA <- pbkrtest:::vcovAdj_internal(Phi, list(Sigma = V, G = G, n.ggamma = np), Xk)
    p <- pbkrtest:::.KR_adjust(PhiA, Phi, L, bk, 0)
    cat(sprintf("pbkrtest %s ddf %.10g lambda %.10g\n", names(terms)[k], p$ddf, p$F.scaling))
  }
}

if (estimate_phi) {
  dz <- data.frame(z = z, w = w, x = d$x, farm = factor(d$farm))
  m1 <- lmer(z ~ x + (1 | farm), data = dz, weights = w, REML = TRUE, control = lmerControl(optimizer = "bobyqa"))
  cat(sprintf("lmer farm %.10g dispersion %.10g\n", as.data.frame(VarCorr(m1))$vcov[1], sigma(m1)^2))
}
