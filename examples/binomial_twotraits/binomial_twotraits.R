# One binomial glm per trait: the fit of the two-trait job, whose traits
# share no parameter.  Run in this folder: Rscript binomial_twotraits.R
d <- read.csv("binomial_twotraits.csv")
for (y in c("y1", "y2")) {
  f <- glm(cbind(d[[y]], d$total - d[[y]]) ~ x, family = binomial, data = d,
           control = glm.control(epsilon = 1e-14, maxit = 100))
  cat(y, sprintf("%.12f", coef(f)), "deviance", sprintf("%.10f", deviance(f)), "\n")
}
