Penicillin: diameters of growth inhibition zones, 24 plates by 6 samples
 diameter
 plate  !A
 sample !A
penicillin.csv !SKIP 1
diameter ~ mu !r plate sample
residual units
