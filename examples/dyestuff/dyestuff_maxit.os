Dyestuff: the first two iterations only
 Batch  !A
 Yield
dyestuff.csv !SKIP 1 !MAXIT 2
Yield ~ mu !r Batch
residual units
