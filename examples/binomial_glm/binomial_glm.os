Logistic regression of deaths out of a total against dose
 dose
 total
 dead
binomial_glm.csv !SKIP 1
dead !BINOMIAL !WT total ~ mu dose
