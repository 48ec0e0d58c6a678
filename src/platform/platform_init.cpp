// Process-wide platform set-up shared by the driver.
