Regression screen of the fixed terms: every sub-model of mu, A and x
 y
 A !I 3
 x
screen.csv !SKIP 1 !SCR
y ~ mu A x
