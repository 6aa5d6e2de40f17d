// The driver library is its static parts linked whole; start-up and shut-down live in their units.
