# The Sleuth Kit programs the scans and recoveries run are carried inside our programs (see src/tools).
