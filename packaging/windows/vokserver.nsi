; The Windows installer, built by scripts/build-windows.sh with makensis:
;   makensis -DEXE=<vokserver.exe> -DEXAMPLES=<examples dir> -DOUTFILE=<setup.exe> vokserver.nsi
; Installs the 64-bit vokserver.exe and the examples under Program Files, a
; Start-menu folder, and an uninstaller registered with Windows that removes
; exactly what was installed and what vokserver writes beside itself.
; /S installs or uninstalls silently.
; A 64-bit installer for the 64-bit program.
Target amd64-unicode

Name "vokserver"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\vokserver"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vokserver"
!define MENU_FOLDER "$SMPROGRAMS\vokserver"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The Start-menu entry is every user's.
Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "vokserver"
  SetOutPath "$INSTDIR"
  File "${EXE}"
  SetOutPath "$INSTDIR\examples"
  File "${EXAMPLES}\*.lua"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Started from the menu, vokserver runs the example work server.
  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\vokserver.lnk" "$INSTDIR\vokserver.exe" '"$INSTDIR\examples\vokserver.lua"' \
    "" "" SW_SHOWNORMAL "" "vokserver with the example work server"
  CreateShortcut "${MENU_FOLDER}\Uninstall vokserver.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "vokserver"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Files are removed by name (the examples by their extension), never the
; directory with whatever a user put there: the directories go only when
; nothing else is left in them.
Section "Uninstall"
  Delete "${MENU_FOLDER}\vokserver.lnk"
  Delete "${MENU_FOLDER}\Uninstall vokserver.lnk"
  RMDir "${MENU_FOLDER}"

  Delete "$INSTDIR\vokserver.exe"
  Delete "$INSTDIR\stdout.txt"
  Delete "$INSTDIR\examples\*.lua"
  RMDir "$INSTDIR\examples"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
