Sick animals out of a pen's total with a random pen intercept, integrated out over 20 Gauss-Hermite points
 pen !A
 x
 total
 sick
 one
binomial_quad.csv !SKIP 1
sick !BINOMIAL !WT total !QUA pen !NQP 20 ~ mu x one
