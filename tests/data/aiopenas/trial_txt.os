# !WORKSPACE 100 !RENAME !ARGS // !DOPART $1
Title: data/trial.
#Trial 2024  Long_Field  yields
#f1 f2 f3 f4 f5
#1 A 2.5 12 3.1
#2,B,3.5,14,4.1
#1 A 2.5 12 NA
 f1 *       # 1
 f2 !A      # A
 f3       # 2.5
 f4 !I      # 12
 f5       # NA
# Check/Correct these field definitions.
trial.txt  !SKIP 2
f3  ~ mu ,         # Specify fixed model
      !r           # Specify random model
residual units
