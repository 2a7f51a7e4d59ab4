Trial of 224 plots at irregular (latitude, longitude): spherical correlation started near its largest maximum
 variety !A
 yield
 latitude
 longitude
 trend
 patchy
field_latlong.csv !SKIP 1 !MAXIT 100 !CONTINUE 2
patchy ~ mu variety
residual sph(fac(latitude,longitude))
