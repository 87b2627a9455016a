// The trial and tuning routines.
