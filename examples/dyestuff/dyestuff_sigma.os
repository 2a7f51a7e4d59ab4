Dyestuff in the variance parameterisation: yield of dyestuff from six batches of an intermediate product
 Batch  !A
 Yield
dyestuff.csv !SKIP 1
Yield ~ mu !SIGMA !r Batch
residual units
