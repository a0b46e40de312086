on run argv
	set notificationTitle to item 1 of argv
	set notificationBody to item 2 of argv
	set notificationSubtitle to item 3 of argv
	set notificationSound to item 4 of argv
	if notificationSubtitle is "" and notificationSound is "" then
		display notification notificationBody with title notificationTitle
	else if notificationSubtitle is "" then
		display notification notificationBody with title notificationTitle sound name notificationSound
	else if notificationSound is "" then
		display notification notificationBody with title notificationTitle subtitle notificationSubtitle
	else
		display notification notificationBody with title notificationTitle subtitle notificationSubtitle sound name notificationSound
	end if
end run
