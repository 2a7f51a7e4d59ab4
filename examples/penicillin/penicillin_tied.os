Penicillin with the plate and sample variances tied equal
 diameter
 plate  !A
 sample !A
penicillin.csv !SKIP 1
diameter ~ mu !r plate sample
residual units !CON 1
2 3
