Dyestuff with known weights: the residual variance of a yield is sigma^2 / w
 Batch  !A
 Yield
 w
dyestuff_weighted.csv !SKIP 1
Yield !WT w ~ mu !r Batch
residual units
