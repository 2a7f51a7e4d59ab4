# The oats split plot of the Kenward-Roger reference scripts, shared by
# kr_average_information.R and kr_conditional.R: reads the arguments
# left_out s_b s_bv s_e, the data (OATS) without the rows left out, fits
# the model with lme4 and forms G_i, V, pbkrtest's SigmaG with V and G
# replaced, V^-1, y and X at the given components.
suppressMessages({library(lme4); library(pbkrtest)})
args <- commandArgs(TRUE)
left_out <- if (nchar(args[1])) as.integer(strsplit(args[1], ",")[[1]]) else integer(0)
comp <- as.numeric(args[2:4])
d <- read.csv(Sys.getenv("OATS"), colClasses = c("numeric", "factor", "factor", "factor"))
if (length(left_out)) d <- d[-left_out, ]
options(contrasts = c("contr.sum", "contr.poly"))
m <- lmer(yield ~ variety * nitrogen + (1 | block) + (1 | block:variety), data = d, REML = TRUE)
Zb <- model.matrix(~ block - 1, d)
Zv <- model.matrix(~ block:variety - 1, d)
n <- nrow(d)
G <- list(Zb %*% t(Zb), Zv %*% t(Zv), diag(n))
V <- comp[1] * G[[1]] + comp[2] * G[[2]] + comp[3] * G[[3]]
SG <- pbkrtest:::get_SigmaG(m)
SG$Sigma <- V
SG$G <- G
Vi <- solve(V); y <- d$yield
X <- model.matrix(m)
