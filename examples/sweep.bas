' sweep.bas - sweeps axes 0 and 1 back and forth, as a machine that scans a part would.
' The host sets the number of sweeps in VR(10) (3 when it leaves it at 0) and can follow
' the progress in VR(11); the program prints a line per sweep.
sweeps = VR(10)
IF sweeps <= 0 THEN sweeps = 3
SPEED 0, 500
SPEED 1, 250
VR(11) = 0
done = 0
WHILE done < sweeps
  IF done MOD 2 = 0 THEN
    MOVEABS 0, 100
    MOVEABS 1, 50
  ELSE
    MOVEABS 0, 0
    MOVEABS 1, 0
  ENDIF
  WAIT IDLE 0
  WAIT IDLE 1
  done = done + 1
  VR(11) = done
  PRINT "sweep "; done; " of "; sweeps; ": axis 0 at "; DPOS(0); ", axis 1 at "; DPOS(1)
  WAIT 100
WEND
PRINT "sweep: done"
END
