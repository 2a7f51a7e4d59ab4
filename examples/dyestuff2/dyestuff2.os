Dyestuff2: simulated yields of six batches, no batch variation
 Batch  !A
 Yield
dyestuff2.csv !SKIP 1
Yield ~ mu !r Batch
residual units
