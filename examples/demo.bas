REM demo.bas - the sample program of the quick start: adds up 1 to 5, moves axis 0 to 100
REM and back to 40, and leaves its results in VR(0) (the total), VR(1) (the last position).
SPEED 0, 400
total = 0
FOR i = 1 TO 5
  total = total + i
  PRINT "demo: step "; i; ", total "; total
NEXT i
VR(0) = total
MOVEABS 0, 100
WAIT IDLE 0
GOSUB report
MOVEABS 0, 40
WAIT IDLE 0
GOSUB report
PRINT "demo: done"
END

report:
  VR(1) = DPOS(0)
  PRINT "demo: axis 0 at "; DPOS(0)
  RETURN
