# Reference predictions and standard errors of the quadratic-response
# tests of predict_report_e2e_test.cpp: an ordinary least-squares fit of
# y on a degree-2 polynomial in x (any basis of the same span gives the
# same predictions and standard errors), evaluated at x = 0 .. 4.
# Run: Rscript quadratic_reference.R
d <- data.frame(x = c(0, 0, 1, 1, 2, 2, 3, 3, 4, 4),
                y = c(3.1, 2.8, 6.2, 5.7, 7.3, 6.9, 5.8, 6.4, 3.6, 2.9))
f <- lm(y ~ poly(x, 2), data = d)
p <- predict(f, newdata = data.frame(x = 0:4), se.fit = TRUE)
print(formatC(cbind(x = 0:4, fit = p$fit, se = p$se.fit), digits = 10, format = "f"))
