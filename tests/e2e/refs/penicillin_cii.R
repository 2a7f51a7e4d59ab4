# Penicillin (crossed random plate and sample): the lme4 REML variances,
# then the dense inverse of the coefficient matrix of the ratio scale
# (mean, sample levels A-F, plate levels a-x; gamma = component / s2)
# times s2, printed for the elements the test reads.
suppressMessages(library(lme4))
d <- read.csv("/work/shared/data/penicillin.csv", stringsAsFactors = TRUE)
m <- lmer(diameter ~ 1 + (1 | plate) + (1 | sample), d, REML = TRUE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12)))
vc <- as.data.frame(VarCorr(m)); rownames(vc) <- vc$grp
s2 <- vc["Residual", "vcov"]
gs <- vc["sample", "vcov"] / s2; gp <- vc["plate", "vcov"] / s2
W <- cbind(1, model.matrix(~ 0 + sample, d), model.matrix(~ 0 + plate, d))
C <- crossprod(W); q <- ncol(W)
C[2:q, 2:q] <- C[2:q, 2:q] + diag(c(rep(1 / gs, 6), rep(1 / gp, 24)))
B <- solve(C)[2:q, 2:q] * s2
options(digits = 15)
cat("gammas", gs, gp, "s2", s2, "\n")
for (e in list(c(1, 1), c(2, 1), c(6, 5), c(7, 1), c(7, 7), c(8, 7), c(30, 3), c(30, 30))) cat(e, B[e[1], e[2]], "\n")
