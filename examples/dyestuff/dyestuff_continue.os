Dyestuff: going on from the restart file of dyestuff_maxit, two iterations past convergence
 Batch  !A
 Yield
dyestuff.csv !SKIP 1 !CONTINUE "dyestuff_maxit.rsv" !EXTRA 2
Yield ~ mu !r Batch
residual units
