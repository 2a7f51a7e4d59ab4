# Kenward-Roger denominator df of the last term (herd) of the animal model
# of tests/data/animal_kr (2020 animals, 1920 records), for
# tests/e2e/kenward_roger_animal_e2e_test.cpp, by pbkrtest's KRmodcomp on
# lme4 fits in which the animal effects carry the relationship matrix:
# A by the tabular method from the pedigree (listed parents first), the
# random-effect design Z (over the recorded animals, which are all V
# depends on) replaced by Z L, L L' = A over those animals (lower
# Cholesky), so that var(y) = s_a Z A Z' + s2 I.  KRmodcomp(full, without herd) weights by the
# inverse of the expected information at the full model's REML estimates,
# as the algebraic route does; the incremental test of the last term is
# that comparison.
#
# Run from the repository root:  Rscript tests/e2e/refs/animal_kr_pbkrtest.R
suppressMessages({
  library(lme4)
  library(Matrix)
  library(pbkrtest)
})
ped <- read.table("tests/data/animal_kr/animal_kr_ped.txt", col.names = c("animal", "sire", "dam"),
                  colClasses = "character")
n <- nrow(ped)
index <- setNames(seq_len(n), ped$animal)
A <- matrix(0, n, n)
for (k in seq_len(n)) {
  s <- index[ped$sire[k]]
  d <- index[ped$dam[k]]
  if (k > 1) {
    j <- seq_len(k - 1)
    row <- 0.5 * ((if (!is.na(s)) A[j, s] else 0) + (if (!is.na(d)) A[j, d] else 0))
    A[k, j] <- row
    A[j, k] <- row
  }
  A[k, k] <- 1 + (if (!is.na(s) && !is.na(d)) 0.5 * A[s, d] else 0)
}
dat <- read.csv("tests/data/animal_kr/animal_kr.csv", stringsAsFactors = FALSE)
recorded <- ped$animal[ped$animal %in% dat$animal]
L <- t(chol(A[index[recorded], index[recorded]]))
dat$animal <- factor(dat$animal, levels = recorded)
dat$sex <- factor(dat$sex)
dat$herd <- factor(dat$herd)
control <- lmerControl(check.nobs.vs.nlev = "ignore", check.nobs.vs.nRE = "ignore",
                       check.nlev.gtr.1 = "ignore")
relationship_fit <- function(formula) {
  lf <- lFormula(formula, data = dat, control = control)
  stopifnot(identical(rownames(lf$reTrms$Zt), recorded))
  lf$reTrms$Zt <- as(t(L) %*% lf$reTrms$Zt, "CsparseMatrix")
  devfun <- do.call(mkLmerDevfun, lf)
  opt <- optimizeLmer(devfun, control = list(xtol_rel = 1e-12, ftol_rel = 1e-14))
  mkMerMod(environment(devfun), opt, lf$reTrms, fr = lf$fr)
}
full <- relationship_fit(y ~ sex + herd + (1 | animal))
small <- relationship_fit(y ~ sex + (1 | animal))
vc <- as.data.frame(VarCorr(full))
cat(sprintf("s2a %.8g  s2 %.8g  REML logLik %.10g\n", vc$vcov[1], vc$vcov[2], as.numeric(logLik(full))))
kr <- KRmodcomp(full, small)
print(kr)
cat(sprintf("herd: F %.8g  ndf %d  ddf %.8g  Fscaling %.8g\n", kr$stats$Fstat, kr$stats$ndf, kr$stats$ddf,
            kr$stats$F.scaling))

# Every incremental term by a dense Kenward-Roger computation at the same
# estimates, as tests/e2e/refs/structured_kr.py's kr_tests writes it: the
# term k tested in the model of the terms up to k, Phi = (X_k'V^-1X_k)^-1,
# P_i = X_k'V^-1 V_i V^-1 X_k, W the inverse of the full model's expected
# information tr(Pr V_i Pr V_j) / 2 (pbkrtest's) or, `average`, of the
# average information y'Pr V_i Pr V_j Pr y / 2 (the numerical route's).
kr_dense <- function(X, blocks, names, V, Vd, y, average) {
  Vi <- solve(V)
  Pr <- Vi - Vi %*% X %*% solve(t(X) %*% Vi %*% X, t(X) %*% Vi)
  r <- length(Vd)
  PV <- lapply(Vd, function(v) Pr %*% v)
  Py <- Pr %*% y
  EI <- matrix(0, r, r)
  for (i in 1:r) for (j in 1:r)
    EI[i, j] <- if (average) 0.5 * sum(Py * (Vd[[i]] %*% (PV[[j]] %*% Py))) else 0.5 * sum(PV[[i]] * t(PV[[j]]))
  W <- solve(EI)
  start <- 0
  for (k in seq_along(names)) {
    cols <- start + seq_len(blocks[k])
    start <- start + blocks[k]
    Xk <- X[, 1:start, drop = FALSE]
    Phi <- solve(t(Xk) %*% Vi %*% Xk)
    L <- diag(start)[cols, , drop = FALSE]
    l <- blocks[k]
    Theta <- solve(L %*% Phi %*% t(L))
    M <- lapply(1:r, function(i) Theta %*% L %*% Phi %*% (t(Xk) %*% Vi %*% Vd[[i]] %*% Vi %*% Xk) %*% Phi %*% t(L))
    A1 <- 0
    A2 <- 0
    for (i in 1:r) for (j in 1:r) {
      A1 <- A1 + W[i, j] * sum(diag(M[[i]])) * sum(diag(M[[j]]))
      A2 <- A2 + W[i, j] * sum(diag(M[[i]] %*% M[[j]]))
    }
    B <- (A1 + 6 * A2) / (2 * l)
    g <- ((l + 1) * A1 - (l + 4) * A2) / ((l + 2) * A2)
    den <- 3 * l + 2 * (1 - g)
    c1 <- g / den
    c2 <- (l - g) / den
    c3 <- (l + 2 - g) / den
    E <- 1 / (1 - A2 / l)
    Vs <- 2 / l * (1 + c1 * B) / ((1 - c2 * B)^2 * (1 - c3 * B))
    rho <- Vs / (2 * E^2)
    m <- 4 + (l + 2) / (l * rho - 1)
    b <- L %*% Phi %*% t(Xk) %*% Vi %*% y
    cat(sprintf("  %-5s DenDF %.10g lambda %.10g F %.10g\n", names[k], m, m / (E * (m - 2)),
                sum(b * (Theta %*% b)) / l))
  }
}
Z <- t(as.matrix(getME(full, "Zt")))  # Z L over the recorded animals
ZAZ <- Z %*% t(Z)
X <- getME(full, "X")
V <- vc$vcov[1] * ZAZ + vc$vcov[2] * diag(nrow(dat))
for (average in c(FALSE, TRUE)) {
  cat(if (average) "average information:\n" else "expected information:\n")
  kr_dense(X, c(1, 1, 5), c("mu", "sex", "herd"), V, list(ZAZ, diag(nrow(dat))), dat$y, average)
}
