Dyestuff: the batches' predicted yields, with and without the batch effect
 Batch  !A
 Yield
dyestuff.csv !SKIP 1
Yield ~ mu !r Batch
residual units
PREDICT Batch
PREDICT Batch !IGNORE Batch
