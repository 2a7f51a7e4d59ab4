Dyestuff: yield of dyestuff from six batches of an intermediate product
 Batch  !A
 Yield
dyestuff.csv !SKIP 1
Yield ~ mu !r Batch
residual units
